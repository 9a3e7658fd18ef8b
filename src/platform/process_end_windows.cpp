#include "platform/process_end.h"

#include "platform/pool_wait_windows.h"

#include <windows.h>

#include <system_error>
#include <utility>

namespace qov::platform {

// wait_readable waits on sockets alone, so the process handle is waited on
// by the system's thread pool (PoolWait), whose signal is a socket.
struct ProcessEndSignal::State {
    PoolWait wait;
};

namespace {

std::unexpected<Error> cannot_watch(DWORD code) {
    return std::unexpected(
        Error::io("cannot watch the process", std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

ProcessEndSignal::ProcessEndSignal() = default;
ProcessEndSignal::ProcessEndSignal(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessEndSignal::ProcessEndSignal(ProcessEndSignal&& other) noexcept = default;
ProcessEndSignal& ProcessEndSignal::operator=(ProcessEndSignal&& other) noexcept = default;
ProcessEndSignal::~ProcessEndSignal() = default;

const TcpConnection& ProcessEndSignal::signal() const { return state_->wait.signal(); }

Result<ProcessEndSignal> watch_process_end(std::uint32_t pid) {
    auto state = std::make_unique<ProcessEndSignal::State>();
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return cannot_watch(::GetLastError());
    state->wait.hold(process, ::CloseHandle);
    // The state does not move while the wait is registered: it lives on the
    // heap and the signal owns it until the wait is unregistered.
    if (auto started = state->wait.start(true, nullptr, "cannot watch the process"); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return ProcessEndSignal(std::move(state));
}

}  // namespace qov::platform
