// POSIX implementation of the platform layer.

#include "platform/console.h"
#include "platform/detach.h"
#include "platform/directory_watch.h"
#include "platform/environment.h"
#include "platform/exclusive_lock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/programs.h"
#include "platform/sockets.h"
#include "platform/stop_requests.h"

#include "platform/each_system.h"
#include "platform/socket_storage.h"
#include "platform/system_calls.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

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

constexpr SystemCalls real_calls{open_file, ::write, ::fsync, ::close, ::rename, ::unlink, ::kill, ::mkdir, ::link};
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

// Waits until the socket turns writable, or failed, before `deadline`: the
// poll's error, or std::errc::timed_out when the deadline passed.
std::error_code wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return last_error();
        if (ready == 0) return std::make_error_code(std::errc::timed_out);
        return {};
    }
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

void request_process_stop(std::uint32_t pid) {
    if (pid <= 1 || pid > largest_pid || pid == current_process_id()) return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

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
        fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
            fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
void prepare_console_output() { ::signal(SIGPIPE, SIG_IGN); }

// --- Sockets ---------------------------------------------------------------

void close_socket(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

void close_system_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit) {
    const auto give_up = [](std::error_code cause) { return std::unexpected(io_error("cannot connect", cause)); };
    const SocketStorage target = socket_storage(address);

    const int fd = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return give_up(last_error());
    TcpConnection connection(fd);

    if (::connect(fd, target.address(), static_cast<socklen_t>(target.length)) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return give_up(last_error());
        if (auto waited = wait_writable(fd, std::chrono::steady_clock::now() + limit)) return give_up(waited);
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return give_up(last_error());
        if (error != 0) return give_up(std::error_code(error, std::generic_category()));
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
        // The limit runs from the last byte the peer took. Writable, or
        // failed: the next send tells which.
        if (auto waited = wait_writable(fd, std::chrono::steady_clock::now() + progress_limit)) return waited;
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
            fd = calls.open(path.c_str(), attempt == 0 ? flags : flags | O_EXCL, 0600);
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

// --- TCP listening ---------------------------------------------------------

namespace qov::platform {

namespace {

// The accept queue asked for; the kernel caps it at its own maximum. A burst of
// senders waits here, each with its frame already written, until the listener
// takes it.
constexpr int accept_queue = 4096;

// A signal handler can reach nothing but process-wide state: the flag, and a
// pipe whose read end wait_readable watches so that a request wakes it.
// An atomic rather than a volatile flag: besides the signal handler, more
// than one thread may ask (the bridge publishes on a thread of its own), and
// a lock-free atomic is safe to set from a handler.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    stop_flag = 1;
    const int saved = errno;
    if (stop_pipe[1] >= 0) {
        const ssize_t ignored = ::write(stop_pipe[1], "s", 1);
        static_cast<void>(ignored);
    }
    errno = saved;
}

void drain_stop_pipe() {
    char buffer[64];
    while (::read(stop_pipe[0], buffer, sizeof buffer) > 0) {}
}

}  // namespace

Result<TcpListening> listen_tcp(const SocketAddress& address) {
    const SocketStorage storage = socket_storage(address);
    const int fd = ::socket(storage.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(io_error("", last_error()));
    TcpConnection socket(fd);
    // A fixed port stays usable right after a listener on it ended, while its
    // old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, storage.address(), static_cast<socklen_t>(storage.length)) != 0)
        return std::unexpected(io_error("", last_error()));
    if (::listen(fd, accept_queue) != 0) return std::unexpected(io_error("", last_error()));
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
        return std::unexpected(io_error("", last_error()));
    }
    return TcpListening{std::move(socket), socket_address(bound)};
}

Result<std::optional<TcpConnection>> accept_tcp(const TcpConnection& listening) {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listening.handle()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return std::optional<TcpConnection>(TcpConnection(fd));
        if (errno == EINTR) continue;
        // A connection that was reset while it waited in the queue is gone;
        // the next one may be fine.
        if (errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<TcpConnection>();
        return std::unexpected(io_error("", last_error()));
    }
}

namespace {

// What a recv or send that does not wait gave: the bytes, or the error, with
// nothing to move now as std::errc::operation_would_block. Nothing when it
// was interrupted and is to be made again.
std::optional<Result<std::size_t>> without_waiting(ssize_t n) {
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) return std::nullopt;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return std::unexpected(io_error("", std::make_error_code(std::errc::operation_would_block)));
    }
    return std::unexpected(io_error("", last_error()));
}

}  // namespace

Result<std::size_t> read_available(TcpConnection& connection, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(connection.handle()), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (auto done = without_waiting(n)) return std::move(*done);
    }
}

Result<std::size_t> write_available(TcpConnection& connection, std::span<const char> bytes) {
    for (;;) {
        const ssize_t n =
            ::send(static_cast<int>(connection.handle()), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (auto done = without_waiting(n)) return std::move(*done);
    }
}

Result<std::pair<TcpConnection, TcpConnection>> connected_pair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        return std::unexpected(io_error("cannot make a pair of connected sockets", last_error()));
    }
    return std::pair<TcpConnection, TcpConnection>(TcpConnection(ends[0]), TcpConnection(ends[1]));
}

void reset_connection(TcpConnection& connection) {
    if (connection.handle() < 0) return;
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(connection.handle()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    connection = TcpConnection();
}

Result<void> wait_readable(std::span<const TcpConnection* const> sockets, std::vector<bool>& readable,
                           std::chrono::milliseconds limit) {
    readable.assign(sockets.size(), false);
    std::vector<pollfd> waiting;
    waiting.reserve(sockets.size() + 1);
    for (const auto* socket : sockets) waiting.push_back({static_cast<int>(socket->handle()), POLLIN, 0});
    // A request that came before the poll left a byte in the pipe, so the
    // poll returns at once; once drained, the pipe no longer cuts waits short
    // and the caller can go on waiting for its last frames.
    if (stop_pipe[0] >= 0) waiting.push_back({stop_pipe[0], POLLIN, 0});
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, INT_MAX));
    const int ready = ::poll(waiting.data(), waiting.size(), timeout);
    if (ready < 0 && errno != EINTR) return std::unexpected(io_error("", last_error()));
    if (ready < 0) return {};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        readable[i] = (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    if (stop_pipe[0] >= 0 && waiting.back().revents != 0) drain_stop_pipe();
    return {};
}

// --- Stop requests ---------------------------------------------------------

Result<void> catch_stop_requests() {
    if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(io_error("cannot catch stop requests", last_error()));
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal_number, &action, nullptr) != 0) {
            return std::unexpected(io_error("cannot catch stop requests", last_error()));
        }
    }
    // A peer that goes away must not end the listener through a write.
    ::signal(SIGPIPE, SIG_IGN);
    return {};
}

bool stop_requested() { return stop_flag.load() != 0; }

void request_stop() { on_stop_signal(0); }

void stop_request_handled() {}

// --- Parent process and detaching ------------------------------------------

std::uint32_t parent_process_id() { return static_cast<std::uint32_t>(::getppid()); }

namespace {

// Closes every descriptor above the standard streams but `kept`. A caller may
// have let us inherit descriptors it did not mark close-on-exec, such as the
// write end of a hook runner's pipe; a background process that held one would
// keep that caller waiting for end of file as long as it lives.
void close_inherited_descriptors(int kept) {
    const auto close_between = [](unsigned first, unsigned last) {
        if (first > last) return;
#ifdef __linux__
        if (::close_range(first, last, 0) == 0) return;
#endif
        // Without close_range (an older kernel, another system): one by one,
        // up to the limit on open descriptors.
        const long limit = ::sysconf(_SC_OPEN_MAX);
        const unsigned end = std::min(last, static_cast<unsigned>(limit > 0 ? std::min(limit, 65536L) : 1024L) - 1);
        for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
    };
    const unsigned first = STDERR_FILENO + 1;
    const auto kept_fd = static_cast<unsigned>(kept);
    if (kept_fd < first) {
        close_between(first, ~0U);
        return;
    }
    close_between(first, kept_fd - 1);
    close_between(kept_fd + 1, ~0U);
}

}  // namespace

Result<Detached> detach(const std::vector<std::string>&, std::string_view) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::unexpected(io_error("cannot detach", last_error()));
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t child = ::fork();
    if (child < 0) {
        const auto error = last_error();
        ::close(channel[0]);
        ::close(channel[1]);
        return std::unexpected(io_error("cannot detach", error));
    }
    if (child == 0) {
        ::close(channel[0]);
        // Run with a standard stream closed, the pipe may have taken its
        // number, which the null device is put on once started.
        if (channel[1] <= STDERR_FILENO) {
            const int moved = ::fcntl(channel[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved >= 0) {
                ::close(channel[1]);
                channel[1] = moved;
            }
        }
        close_inherited_descriptors(channel[1]);
        // A session of its own: no terminal's hangup or Ctrl-C reaches it.
        ::setsid();
        Detached detached;
        detached.background = true;
        detached.report = StartReport(channel[1]);
        return detached;
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0) {
            report.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(channel[0]);
    Detached detached;
    if (report.empty()) {
        // It ended without a word; reap it, so that it leaves no zombie.
        int status = 0;
        ::waitpid(child, &status, 0);
        detached.message = "the background process ended before it started";
        return detached;
    }
    detached.started = report.front() == '1';
    detached.message = report.substr(1);
    return detached;
}

std::optional<StartReport> start_report_from_text(std::string_view) { return std::nullopt; }

void report_start(StartReport& report, bool started, std::string_view message) {
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device >= 0) {
        std::fflush(nullptr);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_device, fd);
        if (null_device > STDERR_FILENO) ::close(null_device);
    }
    if (!report.is_open()) return;
    std::string text(1, started ? '1' : '0');
    text += message;
    static_cast<void>(write_fd_all(static_cast<int>(report.handle()), text));
    report = StartReport();
}

}  // namespace qov::platform

// --- Change notification ---------------------------------------------------

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace qov::platform {

void DirectoryWatch::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

#ifdef __linux__

Result<DirectoryWatch> DirectoryWatch::open(const fs::path& directory, std::vector<std::string> names) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error("", last_error()));
    DirectoryWatch watch(fd, std::move(names));
    // A spool's writer appends to its -wal file and the store marks
    // .has-messages afterwards; a new spool arrives by a link under its name.
    constexpr std::uint32_t changes =
        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd, directory.c_str(), changes) < 0) return std::unexpected(io_error("", last_error()));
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
Result<DirectoryWatch> DirectoryWatch::open(const fs::path&, std::vector<std::string>) {
    return std::unexpected(io_error("", std::make_error_code(std::errc::function_not_supported)));
}

bool DirectoryWatch::wait(std::chrono::milliseconds limit) {
    std::this_thread::sleep_for(limit);
    return false;
}

#endif

}  // namespace qov::platform

// --- Ownership: what is ours and only ours ---------------------------------

namespace qov::platform {

void remove_single_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::directory) return;
    calls.unlink(path.c_str());
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
    if (calls.rename(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error("", last_error()));
    return {};
}

Result<void> create_hard_link(const fs::path& existing, const fs::path& link) {
    if (calls.link(existing.c_str(), link.c_str()) != 0) return std::unexpected(io_error("", last_error()));
    return {};
}

Result<void> create_private_directory(const fs::path& path) {
    // The mode is given at creation: a umask can take bits away, never add one.
    if (calls.mkdir(path.c_str(), 0700) != 0) return std::unexpected(io_error("", last_error()));
    return {};
}

namespace {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto begin = text.find_first_not_of(" \t\n", at);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(" \t\n", begin);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return words;
}

std::optional<std::uint64_t> decimal(std::string_view word) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

#ifdef __linux__
// The kernel keeps a process's start in clock ticks after boot; the boot
// itself is in whole seconds since the epoch.
std::optional<std::uint64_t> boot_seconds() {
    const auto stat = read_regular_file("/proc/stat");
    if (!stat) return std::nullopt;
    const auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const auto words = split_words(std::string_view(*stat).substr(at + 7, 32));
    if (words.empty()) return std::nullopt;
    return decimal(words.front());
}

// The numeric fields of /proc/PID/stat that follow the command name, as
// whole numbers (a field that is not one is nothing). The name in
// parentheses may hold spaces and parentheses itself, so the fields start
// after its last ")": the state, then the parent, ... the start time 20th.
std::optional<std::vector<std::optional<std::uint64_t>>> process_stat_fields(std::uint32_t pid) {
    if (pid == 0 || pid > largest_pid) return std::nullopt;
    const auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::optional<std::uint64_t>> fields;
    for (const auto word : split_words(std::string_view(*stat).substr(close + 1))) fields.push_back(decimal(word));
    return fields;
}

// An IPv4 peer of a dual-stack socket shows as ::ffff:a.b.c.d here, and as
// a.b.c.d in the table of its own socket.
SocketAddress without_v4_mapping(SocketAddress address) {
    static constexpr std::array<std::uint8_t, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!address.is_ipv6 || !std::equal(prefix.begin(), prefix.end(), address.address.begin())) return address;
    SocketAddress v4;
    v4.port = address.port;
    std::copy_n(address.address.begin() + 12, 4, v4.address.begin());
    return v4;
}

// The uid of the TCP socket whose own end is `local` and whose other end is
// `remote`, asked of the kernel's socket tables (sock_diag, on the netlink
// socket `diag`) for that one socket, so that the cost does not grow with the
// connections the system holds. Nothing when there is no such socket, or when
// the peer has closed it already and only its time-wait remains, which the
// kernel shows with uid 0 and inode 0 whoever owned it.
std::optional<std::uint32_t> socket_owner(int diag, const SocketAddress& local, const SocketAddress& remote) {
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = local.is_ipv6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = htons(local.port);
    request.body.id.idiag_dport = htons(remote.port);
    std::memcpy(request.body.id.idiag_src, local.address.data(), local.is_ipv6 ? 16 : 4);
    std::memcpy(request.body.id.idiag_dst, remote.address.data(), remote.is_ipv6 ? 16 : 4);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[8192];
    const ssize_t size = ::recv(diag, answer, sizeof answer, 0);
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
    if (size < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        message->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    if (found->idiag_inode == 0 && found->idiag_uid == 0) return std::nullopt;
    return found->idiag_uid;
}

std::optional<bool> peer_is_same_user(int diag, const TcpConnection& connection) {
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t own_length = sizeof own;
    socklen_t peer_length = sizeof peer;
    const int fd = static_cast<int>(connection.handle());
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
        return std::nullopt;
    }
    // The peer's socket is the one whose own end is our remote end.
    const SocketAddress local = socket_address(peer);
    const SocketAddress remote = socket_address(own);
    auto owner = socket_owner(diag, local, remote);
    if (const auto plain = without_v4_mapping(local); !owner && plain.is_ipv6 != local.is_ipv6) {
        owner = socket_owner(diag, plain, without_v4_mapping(remote));
    }
    if (!owner) return std::nullopt;
    return *owner == ::geteuid();
}
#endif

}  // namespace

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
#ifdef __linux__
    const auto fields = process_stat_fields(pid);
    if (!fields || fields->size() < 20) return std::nullopt;
    const auto ticks = (*fields)[19];
    const auto boot = boot_seconds();
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || per_second <= 0) return std::nullopt;
    const auto since_boot = std::chrono::milliseconds(*ticks * 1000 / static_cast<std::uint64_t>(per_second));
    return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) + since_boot;
#else
    static_cast<void>(pid);
    return std::nullopt;
#endif
}

std::optional<std::uint32_t> parent_of_process(std::uint32_t pid) {
#ifdef __linux__
    const auto fields = process_stat_fields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    const auto parent = (*fields)[1];
    if (!parent || *parent > largest_pid) return std::nullopt;
    return static_cast<std::uint32_t>(*parent);
#else
    static_cast<void>(pid);
    return std::nullopt;
#endif
}

std::optional<std::string> process_program_name(std::uint32_t pid) {
#ifdef __linux__
    if (pid == 0 || pid > largest_pid) return std::nullopt;
    auto name = read_regular_file("/proc/" + std::to_string(pid) + "/comm");
    if (!name) return std::nullopt;
    if (name->ends_with('\n')) name->pop_back();
    return name;
#else
    static_cast<void>(pid);
    return std::nullopt;
#endif
}

std::vector<std::optional<bool>> peers_are_same_user(std::span<const TcpConnection> connections) {
    std::vector<std::optional<bool>> answers(connections.size());
#ifdef __linux__
    if (connections.empty()) return answers;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return answers;
    for (std::size_t i = 0; i < connections.size(); ++i) answers[i] = peer_is_same_user(diag, connections[i]);
    ::close(diag);
#endif
    return answers;
}

Result<std::optional<ExclusiveLock>> try_lock_exclusively(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(io_error("", last_error()));
    ExclusiveLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<ExclusiveLock>();
        return std::unexpected(io_error("", last_error()));
    }
    return std::optional<ExclusiveLock>(std::move(lock));
}

bool is_locked_exclusively(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int taken = 0;
    while ((taken = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {}
    const bool held = taken != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

}  // namespace qov::platform

// --- Other programs (platform/programs.h) -----------------------------------

extern char** environ;

namespace qov::platform {

Result<fs::path> user_directory() {
    if (auto home = environment_variable("HOME"); home && !home->empty()) return fs::path(*home);
    return std::unexpected(Error(ErrorKind::home, "HOME must be set to find the agent hosts' settings"));
}

std::optional<fs::path> find_program(std::string_view name) {
    const auto path = environment_variable("PATH");
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest = *path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (directory.empty()) continue;
        const fs::path candidate = fs::path(std::string(directory)) / std::string(name);
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<int> run_program(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{program.native()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int failed = ::posix_spawn_file_actions_init(&actions); failed != 0) {
        return std::unexpected(Error::io("cannot run " + program.native(), {failed, std::generic_category()}));
    }
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return std::unexpected(Error::io("cannot run " + program.native(), {failed, std::generic_category()}));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) {
            return std::unexpected(Error::io("cannot wait for " + program.native(), {errno, std::generic_category()}));
        }
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace qov::platform
