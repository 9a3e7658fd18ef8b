// POSIX implementation of the platform layer.

#include "platform/platform.h"

#include "platform/socket_storage.h"
#include "platform/system_calls.h"
#include "platform/utf8.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Error io_error(const char* what, std::error_code cause) { return Error::io(what, cause); }
// The largest pid the kernel can hand out: Linux's PID_MAX_LIMIT less one on
// 64-bit systems, whatever pid_max is set to now (lowering it leaves larger
// pids running); elsewhere what pid_t holds.
#ifdef __linux__
constexpr std::uint32_t largest_pid = 4'194'303;
#else
constexpr std::uint32_t largest_pid = static_cast<std::uint32_t>(INT_MAX);
#endif

// open() takes its mode as a variadic argument, which a table entry cannot.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr SystemCalls real_calls{open_file, ::write, ::fsync, ::close, ::rename, ::unlink, ::kill};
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

Result<fs::path> default_home() {
    // XDG_DATA_HOME only counts when absolute, as the XDG base directory rules say.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return fs::path(*xdg) / "qov";
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return fs::path(*home) / ".local" / "share" / "qov";
    }
    const char* cause = std::getenv("HOME") == nullptr ? "HOME is not set" : "HOME is empty or not valid UTF-8";
    return std::unexpected(Error(ErrorKind::home, std::string("XDG_DATA_HOME or HOME must be set: ") + cause));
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
    // 0 would address our own process group, 1 is init (a record naming it is
    // forged or stale, never an owl's), and no process can have a pid above
    // the largest one: each of these is a record to distrust, not a process
    // to end.
    if (pid <= 1 || pid > largest_pid) return;
    if (pid == current_process_id()) return;
    calls.kill(static_cast<pid_t>(pid), SIGKILL);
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

Result<void> write_file(const fs::path& path, std::string_view content) {
    int fd;
    do {
        fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(io_error("cannot open for writing", last_error()));
    std::error_code result = write_fd_all(fd, content);
    if (calls.close(fd) != 0 && !result) result = last_error();
    if (result) return std::unexpected(io_error("cannot write", result));
    return {};
}

Result<void> replace_file(const fs::path& path, std::string_view content) {
    // One temporary per process and thread: two threads replacing the same
    // file at once must not write into, and rename, each other's temporary.
    fs::path temporary = path;
    temporary += temporary_name(".tmp");
    // O_EXCL: a link planted at the name fails the open instead of being
    // followed (and so does a leftover of a killed writer, which goes).
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        do {
            fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && (errno != EEXIST || attempt > 0 || calls.unlink(temporary.c_str()) != 0)) {
            return std::unexpected(io_error("cannot open for writing", last_error()));
        }
    }
    std::error_code result = write_fd_all(fd, content);
    if (!result && calls.fsync(fd) != 0) result = last_error();
    if (calls.close(fd) != 0 && !result) result = last_error();
    if (!result && calls.rename(temporary.c_str(), path.c_str()) != 0) result = last_error();
    if (result) {
        calls.unlink(temporary.c_str());
        return std::unexpected(io_error("cannot replace", result));
    }
    return {};
}

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// POSIX streams never translate line ends.
void prepare_console_output() {}

Result<std::string> read_standard_input() {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error("", last_error()));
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

Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit) {
    const auto give_up = [](std::error_code cause) { return std::unexpected(io_error("cannot connect", cause)); };
    const SocketStorage target = socket_storage(address);

    const int fd = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return give_up(last_error());
    TcpConnection connection(fd);

    if (::connect(fd, target.address(), static_cast<socklen_t>(target.length)) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return give_up(last_error());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return give_up(std::make_error_code(std::errc::timed_out));
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return give_up(last_error());
            }
            if (ready == 0) return give_up(std::make_error_code(std::errc::timed_out));
            int error = 0;
            socklen_t size = sizeof(error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                return give_up(last_error());
            }
            if (error != 0) return give_up(std::error_code(error, std::generic_category()));
            break;
        }
    }

    // Writes block from here on, as a plain stream socket would.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return give_up(last_error());
    return connection;
}

Result<void> write_all(TcpConnection& connection, std::span<const char> bytes) {
    const int fd = static_cast<int>(connection.handle());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error("cannot send", last_error()));
        }
        if (n == 0) return std::unexpected(io_error("cannot send", std::make_error_code(std::errc::io_error)));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace qov::platform

// --- Guards against stalled peers and hostile homes -------------------------

namespace qov::platform {

namespace {

std::error_code send_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                         std::chrono::milliseconds progress_limit) {
    const int fd = static_cast<int>(connection.handle());
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_DONTWAIT: a blocking send of a large buffer would wait for room
        // for all of it, past any limit; this one takes what fits and returns.
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
        // The limit runs from the last byte the peer took.
        const auto deadline = std::chrono::steady_clock::now() + progress_limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return last_error();
            if (ready == 0) return std::make_error_code(std::errc::timed_out);
            break;  // writable, or failed: the next send tells which
        }
    }
    return {};
}

std::error_code write_own_file_in_place(const fs::path& path, std::string_view content) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
    constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt makes a new file where the planted entry was;
        // an entry planted again in between fails it.
        int fd;
        do {
            fd = calls.open(path.c_str(), attempt == 0 ? flags : flags | O_EXCL, 0666);
        } while (fd < 0 && errno == EINTR);
        bool planted = false;
        if (fd < 0) {
            // ELOOP: a link at the name; ENXIO: a FIFO or socket nobody reads.
            if (errno != ELOOP && errno != ENXIO) return last_error();
            planted = true;
        } else {
            struct stat status {};
            if (::fstat(fd, &status) != 0) {
                const std::error_code error = last_error();
                calls.close(fd);
                return error;
            }
            planted = !S_ISREG(status.st_mode) || status.st_nlink > 1;
            if (!planted) {
                // Emptied only now: O_TRUNC would have emptied a hard-linked file
                // before it could be looked at.
                std::error_code result;
                if (::ftruncate(fd, 0) != 0) result = last_error();
                if (!result) result = write_fd_all(fd, content);
                if (calls.close(fd) != 0 && !result) result = last_error();
                return result;
            }
            calls.close(fd);
        }
        if (attempt > 0 || calls.unlink(path.c_str()) != 0) break;
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace

Result<void> write_all_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                           std::chrono::milliseconds progress_limit) {
    if (auto error = send_with_progress_limit(connection, bytes, progress_limit)) {
        return std::unexpected(io_error("cannot send", error));
    }
    return {};
}

Result<void> write_own_file(const fs::path& path, std::string_view content) {
    if (auto error = write_own_file_in_place(path, content)) return std::unexpected(io_error("cannot write", error));
    return {};
}

Result<std::optional<fs::path>> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

Result<std::optional<std::string>> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) {
        return std::unexpected(Error(ErrorKind::invalid_argument, std::string(name) + " is not valid UTF-8 text"));
    }
    return text;
}

}  // namespace qov::platform
