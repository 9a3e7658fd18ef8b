// POSIX implementation of the platform layer.

#include "platform/platform.h"

#include "platform/system_calls.h"
#include "platform/utf8.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace qov::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// open() takes its mode as a variadic argument, which a table entry cannot.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr SystemCalls real_calls{open_file, ::write, ::fsync, ::close, ::rename, ::unlink};
constinit SystemCalls calls = real_calls;

// Writes the whole buffer to a file descriptor, retrying short and interrupted writes.
std::error_code write_fd_all(int fd, std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = calls.write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

SystemCalls& system_calls() { return calls; }

const SystemCalls& real_system_calls() { return real_calls; }

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::expected<fs::path, std::string> default_home() {
    // XDG_DATA_HOME only counts when absolute, as the XDG base directory rules say.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return fs::path(*xdg) / "qov";
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return fs::path(*home) / ".local" / "share" / "qov";
    }
    const char* cause = std::getenv("HOME") == nullptr ? "HOME is not set" : "HOME is empty or not valid UTF-8";
    return std::unexpected(std::string("XDG_DATA_HOME or HOME must be set: ") + cause);
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return replace_invalid_utf8(path.native()); }

std::optional<std::string> exact_path_text(const fs::path& path) { return path.native(); }

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool process_exists(std::uint32_t pid) {
    // 0 would address our own process group and values above INT_MAX turn
    // negative in pid_t, where -1 means "every process": neither may reach kill().
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;  // exists, but belongs to another user
}

void terminate_process(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
    if (pid == current_process_id()) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> read_regular_file(const fs::path& path) {
    int fd;
    // Not blocking: opening a FIFO for reading would otherwise wait for a
    // writer before the type could be looked at.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        content.emplace();
        char block[4096];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got > 0) {
                content->append(block, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                content.reset();
                break;
            }
        }
    }
    ::close(fd);
    return content;
}

std::error_code write_file(const fs::path& path, std::string_view content) {
    int fd;
    do {
        fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    std::error_code result = write_fd_all(fd, content);
    if (calls.close(fd) != 0 && !result) result = last_error();
    return result;
}

std::error_code replace_file(const fs::path& path, std::string_view content) {
    // One temporary per process and thread: two threads replacing the same
    // file at once must not write into, and rename, each other's temporary.
    fs::path temporary = path;
    temporary += ".tmp." + std::to_string(::getpid()) + "." +
                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    int fd;
    do {
        fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    std::error_code result = write_fd_all(fd, content);
    if (!result && calls.fsync(fd) != 0) result = last_error();
    if (calls.close(fd) != 0 && !result) result = last_error();
    if (!result && calls.rename(temporary.c_str(), path.c_str()) != 0) result = last_error();
    if (result) calls.unlink(temporary.c_str());
    return result;
}

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// POSIX streams never translate line ends.
void prepare_console_output() {}

std::expected<std::string, std::error_code> read_standard_input() {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// --- Sockets ---------------------------------------------------------------

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<TcpConnection, std::error_code> connect_tcp(const SocketAddress& address,
                                                          std::chrono::milliseconds limit) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.is_ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        std::memcpy(&v6->sin6_addr, address.address.data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        std::memcpy(&v4->sin_addr, address.address.data(), 4);
        length = sizeof(sockaddr_in);
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(last_error());
    TcpConnection connection(fd);

    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            if (ready == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
            int error = 0;
            socklen_t size = sizeof(error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                return std::unexpected(last_error());
            }
            if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
            break;
        }
    }

    // Writes block from here on, as a plain stream socket would.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return connection;
}

std::error_code write_all(TcpConnection& connection, std::span<const char> bytes) {
    const int fd = static_cast<int>(connection.handle());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace qov::platform

// --- Change notification ---------------------------------------------------

#include <algorithm>

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace qov::platform {

DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept
    : handle_(other.handle_), names_(std::move(other.names_)) {
    other.handle_ = -1;
}

DirectoryWatch& DirectoryWatch::operator=(DirectoryWatch&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        names_ = std::move(other.names_);
        other.handle_ = -1;
    }
    return *this;
}

DirectoryWatch::~DirectoryWatch() { close(); }

void DirectoryWatch::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

#ifdef __linux__

std::expected<DirectoryWatch, std::error_code> DirectoryWatch::open(const fs::path& directory,
                                                                   std::vector<std::string> names) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    DirectoryWatch watch(fd, std::move(names));
    // A spool's writer appends to its -wal file and the store marks
    // .has-messages afterwards; a new spool arrives by a link under its name.
    constexpr std::uint32_t changes =
        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd, directory.c_str(), changes) < 0) return std::unexpected(last_error());
    return watch;
}

bool DirectoryWatch::wait(std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(handle_);
    if (fd < 0) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        const auto milliseconds = std::clamp<std::int64_t>(left.count(), 0, INT_MAX);
        const int ready = ::poll(&waiting, 1, static_cast<int>(milliseconds));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    // Every event queued so far is consumed: one wake-up answers them all.
    // Files of other names are passed over: merely opening a SQLite database
    // rewrites its shared-memory file, and a waiter woken by its own look
    // would never sleep.
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
        const ssize_t got = ::read(fd, events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return changed;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (names_.empty() || event->len == 0 || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                changed = true;
                continue;
            }
            const std::string_view name(event->name);
            changed = changed || std::find(names_.begin(), names_.end(), name) != names_.end();
        }
    }
}

#else

// Without a notification the caller polls.
std::expected<DirectoryWatch, std::error_code> DirectoryWatch::open(const fs::path&, std::vector<std::string>) {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

bool DirectoryWatch::wait(std::chrono::milliseconds limit) {
    std::this_thread::sleep_for(limit);
    return false;
}

#endif

}  // namespace qov::platform
