#include "platform/process_end.h"

#include <unistd.h>
#include <cerrno>
#include <system_error>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace qov::platform {

// The process descriptor, held as a connection because wait_readable polls
// any descriptor it is given, and poll reports a process descriptor
// readable once its process has ended.
struct ProcessEndSignal::State {
    TcpConnection descriptor;
};

ProcessEndSignal::ProcessEndSignal() = default;
ProcessEndSignal::ProcessEndSignal(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessEndSignal::ProcessEndSignal(ProcessEndSignal&& other) noexcept = default;
ProcessEndSignal& ProcessEndSignal::operator=(ProcessEndSignal&& other) noexcept = default;
ProcessEndSignal::~ProcessEndSignal() = default;

const TcpConnection& ProcessEndSignal::signal() const { return state_->descriptor; }

Result<ProcessEndSignal> watch_process_end(std::uint32_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Called by its number: the C library's wrapper came years after the
    // kernel's call. The descriptor is closed on exec by the kernel itself.
    const long descriptor = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (descriptor < 0)
        return std::unexpected(Error::io("cannot watch the process", std::error_code(errno, std::generic_category())));
    auto state = std::make_unique<ProcessEndSignal::State>();
    state->descriptor = TcpConnection(static_cast<std::intptr_t>(descriptor));
    return ProcessEndSignal(std::move(state));
#else
    static_cast<void>(pid);
    return std::unexpected(
        Error::io("cannot watch the process", std::make_error_code(std::errc::function_not_supported)));
#endif
}

}  // namespace qov::platform
