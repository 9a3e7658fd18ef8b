#include "platform/directory_tree_watch.h"

#include <windows.h>
#include <winsock2.h>

#include <system_error>
#include <utility>

namespace qov::platform {

// One change notification for the whole tree. wait_readable waits on
// sockets alone, so the system's thread pool waits on the notification and
// writes a byte to one end of a connected pair at each change; the other end
// is the signal. The notification names no file: every change counts
// everywhere.
struct DirectoryTreeWatch::State {
    HANDLE notification = INVALID_HANDLE_VALUE;
    HANDLE wait = nullptr;
    TcpConnection signal;
    TcpConnection writer;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Given INVALID_HANDLE_VALUE, the call returns only once a callback
        // under way has finished with the notification and the writer.
        if (wait != nullptr) ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
        if (notification != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(notification);
    }
};

namespace {

// Re-armed before the byte goes out, so that a change made while the
// watcher looks wakes it again.
void CALLBACK on_change(void* context, BOOLEAN) {
    auto* state = static_cast<DirectoryTreeWatch::State*>(context);
    ::FindNextChangeNotification(state->notification);
    ::send(static_cast<SOCKET>(state->writer.handle()), "c", 1, 0);
}

}  // namespace

DirectoryTreeWatch::DirectoryTreeWatch() = default;
DirectoryTreeWatch::DirectoryTreeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryTreeWatch::DirectoryTreeWatch(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch& DirectoryTreeWatch::operator=(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch::~DirectoryTreeWatch() = default;

const TcpConnection& DirectoryTreeWatch::signal() const { return state_->signal; }

Result<DirectoryTreeWatch> DirectoryTreeWatch::open(const std::filesystem::path& directory,
                                                    const std::vector<std::string>&) {
    const auto cannot_watch = [] {
        return std::unexpected(Error::io("cannot watch the directory",
                                         std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
    };
    auto state = std::make_unique<State>();
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE;
    state->notification = ::FindFirstChangeNotificationW(directory.c_str(), TRUE, changes);
    if (state->notification == INVALID_HANDLE_VALUE) return cannot_watch();
    auto pair = connected_pair();
    if (!pair) return std::unexpected(pair.error());
    state->signal = std::move(pair->first);
    state->writer = std::move(pair->second);
    // The state stays put while the wait is registered: it lives on the heap
    // and the watch owns it until the wait is unregistered.
    if (!::RegisterWaitForSingleObject(&state->wait, state->notification, on_change, state.get(), INFINITE,
                                       WT_EXECUTEDEFAULT)) {
        state->wait = nullptr;
        return cannot_watch();
    }
    return DirectoryTreeWatch(std::move(state));
}

void DirectoryTreeWatch::add(std::string_view) {}

TreeChanges DirectoryTreeWatch::take_changes() {
    TreeChanges changes;
    char bytes[256];
    for (;;) {
        const int got = ::recv(static_cast<SOCKET>(state_->signal.handle()), bytes, sizeof bytes, 0);
        if (got <= 0) break;
        changes.anywhere = true;
    }
    return changes;
}

}  // namespace qov::platform
