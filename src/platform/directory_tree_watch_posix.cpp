#include "platform/directory_tree_watch.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace qov::platform {

// The inotify descriptor, held as a connection because wait_readable polls
// any descriptor, with one watch per directory: inotify watches a directory,
// not a tree.
struct DirectoryTreeWatch::State {
    TcpConnection descriptor;
    std::filesystem::path directory;
    std::vector<std::string> names;
    int top = -1;
    std::unordered_map<int, std::string> directories;
};

DirectoryTreeWatch::DirectoryTreeWatch() = default;
DirectoryTreeWatch::DirectoryTreeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryTreeWatch::DirectoryTreeWatch(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch& DirectoryTreeWatch::operator=(DirectoryTreeWatch&& other) noexcept = default;
DirectoryTreeWatch::~DirectoryTreeWatch() = default;

const TcpConnection& DirectoryTreeWatch::signal() const { return state_->descriptor; }

#ifdef __linux__

namespace {

// A store appends to the journal and marks .has-messages (a truncation,
// reported as a modification); an owl coming online or going writes or
// removes its record and marker. A watcher's own reads must not wake it:
// opening a spool rewrites its shared-memory file, which is left out by
// name, and SQLite opens the journal for writing even on a read-only
// connection (and, run as root, gives it its owner again), so neither a
// close after writing nor a change of owner is a change.
constexpr std::uint32_t inside_changes =
    IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t top_changes = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

std::unexpected<Error> cannot_watch() {
    return std::unexpected(Error::io("cannot watch the directory", std::error_code(errno, std::generic_category())));
}

}  // namespace

Result<DirectoryTreeWatch> DirectoryTreeWatch::open(const std::filesystem::path& directory,
                                                    const std::vector<std::string>& names) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return cannot_watch();
    auto state = std::make_unique<State>();
    state->descriptor = TcpConnection(descriptor);
    state->directory = directory;
    state->names = names;
    state->top = ::inotify_add_watch(descriptor, directory.c_str(), top_changes);
    if (state->top < 0) return cannot_watch();
    DirectoryTreeWatch watch(std::move(state));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_directory(error)) watch.add(entry.path().filename().native());
    }
    return watch;
}

void DirectoryTreeWatch::add(std::string_view name) {
    const auto path = state_->directory / std::string(name);
    const int watch = ::inotify_add_watch(static_cast<int>(state_->descriptor.handle()), path.c_str(), inside_changes);
    if (watch >= 0) state_->directories[watch] = std::string(name);
}

TreeChanges DirectoryTreeWatch::take_changes() {
    TreeChanges changes;
    const auto note = [&changes](const std::string& name) {
        if (std::find(changes.directories.begin(), changes.directories.end(), name) == changes.directories.end())
            changes.directories.push_back(name);
    };
    alignas(inotify_event) char events[8192];
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(state_->descriptor.handle()), events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return changes;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Too many events at once: some were dropped.
            if (event->mask & IN_Q_OVERFLOW) changes.anywhere = true;
            if (event->wd == state_->top) {
                if (event->len > 0) note(event->name);
                continue;
            }
            const auto found = state_->directories.find(event->wd);
            if (found == state_->directories.end()) continue;
            const std::string directory = found->second;
            // The directory went: its watch is gone with it.
            if (event->mask & IN_IGNORED) state_->directories.erase(found);
            const bool named = event->len > 0 && std::find(state_->names.begin(), state_->names.end(),
                                                           std::string_view(event->name)) != state_->names.end();
            if (event->len == 0 || named) note(directory);
        }
    }
}

#else

Result<DirectoryTreeWatch> DirectoryTreeWatch::open(const std::filesystem::path&, const std::vector<std::string>&) {
    return std::unexpected(
        Error::io("cannot watch the directory", std::make_error_code(std::errc::function_not_supported)));
}

void DirectoryTreeWatch::add(std::string_view) {}

TreeChanges DirectoryTreeWatch::take_changes() { return {}; }

#endif

}  // namespace qov::platform
