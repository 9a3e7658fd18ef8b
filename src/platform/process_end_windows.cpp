#include "platform/process_end.h"

#include <windows.h>
#include <winsock2.h>

#include <system_error>
#include <utility>

namespace qov::platform {

// wait_readable waits on sockets alone, so the process handle is waited on
// by the system's thread pool, which writes a byte to one end of a connected
// pair when the process ends; the other end is the signal.
struct ProcessEndSignal::State {
    HANDLE process = nullptr;
    HANDLE wait = nullptr;
    TcpConnection signal;
    TcpConnection writer;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Given INVALID_HANDLE_VALUE, the call returns only once a callback
        // under way has finished with the writer.
        if (wait != nullptr) ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
        if (process != nullptr) ::CloseHandle(process);
    }
};

namespace {

void CALLBACK on_process_end(void* context, BOOLEAN) {
    auto* state = static_cast<ProcessEndSignal::State*>(context);
    ::send(static_cast<SOCKET>(state->writer.handle()), "e", 1, 0);
}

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

const TcpConnection& ProcessEndSignal::signal() const { return state_->signal; }

Result<ProcessEndSignal> watch_process_end(std::uint32_t pid) {
    auto state = std::make_unique<ProcessEndSignal::State>();
    state->process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (state->process == nullptr) return cannot_watch(::GetLastError());
    auto pair = connected_pair();
    if (!pair) return std::unexpected(pair.error());
    state->signal = std::move(pair->first);
    state->writer = std::move(pair->second);
    // The state does not move while the wait is registered: it lives on the
    // heap and the signal owns it until the wait is unregistered.
    if (!::RegisterWaitForSingleObject(&state->wait, state->process, on_process_end, state.get(), INFINITE,
                                       WT_EXECUTEONLYONCE)) {
        state->wait = nullptr;
        return cannot_watch(::GetLastError());
    }
    return ProcessEndSignal(std::move(state));
}

}  // namespace qov::platform
