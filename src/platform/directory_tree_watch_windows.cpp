#include "platform/directory_tree_watch.h"

#include "platform/pool_wait_windows.h"

#include <windows.h>
#include <winsock2.h>

#include <system_error>
#include <utility>

namespace qov::platform {

// One change notification for the whole tree. wait_readable waits on
// sockets alone, so the system's thread pool waits on the notification
// (PoolWait), whose signal is a socket. The notification names no file:
// every change counts everywhere.
struct DirectoryTreeWatch::State {
    PoolWait wait;
};

namespace {

// Armed again before the byte goes out, so that a change made while the
// watcher looks wakes it again.
void arm_again(HANDLE notification) { ::FindNextChangeNotification(notification); }

}  // namespace

DirectoryTreeWatch::DirectoryTreeWatch() = default;
DirectoryTreeWatch::DirectoryTreeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryTreeWatch::DirectoryTreeWatch(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch& DirectoryTreeWatch::operator=(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch::~DirectoryTreeWatch() = default;

const TcpConnection& DirectoryTreeWatch::signal() const { return state_->wait.signal(); }

Result<DirectoryTreeWatch> DirectoryTreeWatch::open(const std::filesystem::path& directory,
                                                    const std::vector<std::string>&) {
    const auto cannot_watch = [] {
        return std::unexpected(Error::io("cannot watch the directory",
                                         std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
    };
    auto state = std::make_unique<State>();
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE;
    const HANDLE notification = ::FindFirstChangeNotificationW(directory.c_str(), TRUE, changes);
    if (notification == INVALID_HANDLE_VALUE) return cannot_watch();
    state->wait.hold(notification, ::FindCloseChangeNotification);
    // The state stays put while the wait is registered: it lives on the heap
    // and the watch owns it until the wait is unregistered.
    if (auto started = state->wait.start(false, arm_again, "cannot watch the directory"); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return DirectoryTreeWatch(std::move(state));
}

void DirectoryTreeWatch::add(std::string_view) {}

TreeChanges DirectoryTreeWatch::take_changes() {
    TreeChanges changes;
    char bytes[256];
    for (;;) {
        const int got = ::recv(static_cast<SOCKET>(state_->wait.signal().handle()), bytes, sizeof bytes, 0);
        if (got <= 0) break;
        changes.anywhere = true;
    }
    return changes;
}

}  // namespace qov::platform
