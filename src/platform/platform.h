#pragma once

// The only place where the operating system is called directly. Everything
// above this layer speaks UTF-8 text and std::filesystem paths; one source file
// per platform (platform_posix.cpp, platform_windows.cpp) implements it.

#include "platform/error.h"
#include "platform/files.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::platform {

// --- Environment -----------------------------------------------------------

// The variable's value as UTF-8 text; nothing when it is unset or its value is
// not valid Unicode (not UTF-8 on POSIX, not UTF-16 on Windows).
std::optional<std::string> environment_variable(const char* name);

// The home used when QOV_HOME is not usable: on Windows under LOCALAPPDATA or
// USERPROFILE, on POSIX under XDG_DATA_HOME or HOME. The error, of kind home,
// holds the complete failure text ("... must be set: cause").
Result<std::filesystem::path> default_home();

// --- Text and paths --------------------------------------------------------

// A path component or path from UTF-8 text, never through a narrow code page.
std::filesystem::path path_from_utf8(std::string_view text);

// A path's text for display: UTF-8 with every invalid sequence replaced by
// U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// A path's name as text that leads back to the same file: on POSIX its bytes
// as stored, whatever they are; on Windows its UTF-8 form, or nothing when
// the UTF-16 name has none (an unpaired surrogate), rather than a replaced
// text that would name another file.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

// The program's arguments as UTF-8 text, the program path first. On POSIX
// these are main's own; on Windows main's narrow arguments are in the ANSI
// code page, so they are read again from the wide command line.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// --- Processes -------------------------------------------------------------

// True when a process with this id exists and may be queried. Never blocks,
// leaves nothing open, never signals anything.
bool process_exists(std::uint32_t pid);

// Ends the process at once without letting it clean up; failures are ignored.
// Never signals pid 0, pid 1, a pid above the largest possible one, or the
// calling process.
void terminate_process(std::uint32_t pid);

std::uint32_t current_process_id();

// Asks the process to end as a user would, letting it clean up: SIGTERM on
// POSIX. On Windows a detached process has no console to send an event to,
// so it is ended at once, as by terminate_process. Never reaches pid 0, pid 1
// or the calling process; failures are ignored.
void request_process_stop(std::uint32_t pid);

// The process that started `pid`; nothing when there is no such process or
// the system will not tell (on POSIX systems other than Linux).
std::optional<std::uint32_t> parent_of_process(std::uint32_t pid);

// The file name of the program `pid` runs, without directory ("sh", "node",
// "cmd.exe"), as the system reports it (Linux cuts it at 15 bytes); nothing
// when there is no such process or the system will not tell.
std::optional<std::string> process_program_name(std::uint32_t pid);

// --- Files -----------------------------------------------------------------
// In platform/files.h: whole-file reads and writes, atomic replacement,
// listings, removals and the temporary name.

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal();

// Makes standard output and standard error write bytes unchanged, so that a
// report ends its lines with "\n" alone on every platform (Windows would
// otherwise write "\r\n"), and makes a write to a reader that has gone away
// a failed write rather than the end of the process (SIGPIPE is ignored), so
// that the command can report it and give back what it holds. Call before
// anything is written.
void prepare_console_output();

// Reads standard input whole, as bytes (binary mode on every platform).
Result<std::string> read_standard_input();

// --- TCP client sockets ----------------------------------------------------

struct SocketAddress {
    bool is_ipv6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 uses the first four bytes
    std::uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Parses a socket address literal: "a.b.c.d:port" or "[ipv6]:port", with a
// decimal port up to 65535. No name look-up, no other spellings.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
    TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

// Connects with a time limit; the error's cause is the connect's own failure,
// or std::errc::timed_out when the limit passed.
Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit);

// Writes every byte, retrying partial and interrupted writes. Never raises
// SIGPIPE. A write that takes no bytes at all is a failure.
Result<void> write_all(TcpConnection& connection, std::span<const char> bytes);

}  // namespace qov::platform

// --- Guards against stalled peers and hostile homes -------------------------

namespace qov::platform {

// Writes every byte like write_all, but fails (cause std::errc::timed_out) when
// the peer takes no byte at all for `progress_limit`: a peer that accepts and
// never reads (or a stopped process) would otherwise hold the writer for ever.
// A slow peer that keeps taking bytes is waited for.
Result<void> write_all_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                           std::chrono::milliseconds progress_limit);

// A variable that names a path (QOV_HOME): nothing when it is unset or empty;
// otherwise the path, used verbatim. On POSIX a path is bytes, so any value
// is one, valid UTF-8 or not. On Windows a value that is not valid Unicode
// (an unpaired surrogate) is refused: the other programs sharing the home
// read it as Unicode text and would not find the same directory.
Result<std::optional<std::filesystem::path>> environment_path(const char* name);

// A variable read as text that must be Unicode (OWL): nothing when it is
// unset; an invalid_argument error when it is set but not valid Unicode, so
// that the caller need not mistake it for an unset or empty value.
Result<std::optional<std::string>> environment_text(const char* name);

}  // namespace qov::platform

namespace qov::platform {

// --- TCP listening ---------------------------------------------------------

// A listening socket and the address it is bound to: with port 0 asked for,
// the port the system chose.
struct TcpListening {
    TcpConnection socket;
    SocketAddress address;
};

// Binds and listens with a long accept queue. The socket does not block and is
// not inherited by child processes.
Result<TcpListening> listen_tcp(const SocketAddress& address);

// "a.b.c.d:port" or "[ipv6]:port" (the compressed IPv6 text form), which
// parse_socket_address reads back to the same address.
std::string format_socket_address(const SocketAddress& address);

// Takes one connection from the accept queue without waiting; nothing when the
// queue is empty. The connection does not block and is not inherited.
Result<std::optional<TcpConnection>> accept_tcp(const TcpConnection& listening);

// Reads what has arrived, at most buffer.size() bytes, without waiting: the
// number of bytes, or 0 when the peer has closed its side. Nothing arrived yet
// is the error std::errc::operation_would_block.
Result<std::size_t> read_available(TcpConnection& connection, std::span<char> buffer);

// Writes what the connection takes at once, without waiting: the number of
// bytes written (possibly fewer than given), or std::errc::operation_would_block
// when it takes none now. A peer that has gone away is an error, never a
// signal.
Result<std::size_t> write_available(TcpConnection& connection, std::span<const char> bytes);

// Two sockets connected to each other, neither blocking nor inherited: a
// byte written to the second makes the first readable, so a thread can wake
// another that waits in wait_readable on the first. A socket pair on POSIX, a loopback TCP
// connection on Windows, which has no pair of its own that its poll can watch.
Result<std::pair<TcpConnection, TcpConnection>> connected_pair();

// Closes the connection with a reset instead of an orderly end: a peer that
// writes afterwards gets a failed write rather than a write that seems to
// succeed into a connection nobody reads.
void reset_connection(TcpConnection& connection);

// Waits until one of `sockets` is readable (bytes, the end of the stream, or a
// connection waiting to be accepted), a stop is requested (see
// catch_stop_requests), or `limit` passes. `readable` gets one entry per
// socket.
Result<void> wait_readable(std::span<const TcpConnection* const> sockets, std::vector<bool>& readable,
                           std::chrono::milliseconds limit);

// --- Stop requests ---------------------------------------------------------

// From now on SIGTERM, SIGINT and SIGHUP (on Windows the console's Ctrl-C,
// Ctrl-Break and close events) ask the process to stop instead of ending it;
// SIGPIPE is ignored. A request wakes wait_readable.
Result<void> catch_stop_requests();

bool stop_requested();

// Asks for a stop from within the process, from any thread, as a stop signal
// would: stop_requested() turns true and a wait_readable under way wakes.
void request_stop();

// The process has finished its clean-up. On Windows a console close event
// ends the process as soon as its handler returns, so the handler holds on
// until this is called (or a few seconds pass).
void stop_request_handled();

// --- Parent process and detaching ------------------------------------------

// The process that started this one. On Windows, where nothing adopts an
// orphan, it may have ended already.
std::uint32_t parent_process_id();

// Where the background half of a detached command tells the waiting caller
// how its start went: the write end of a pipe.
class StartReport {
public:
    StartReport() = default;
    explicit StartReport(std::intptr_t handle) : handle_(handle) {}
    StartReport(StartReport&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    StartReport& operator=(StartReport&& other) noexcept;
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;
    ~StartReport();

    bool is_open() const { return handle_ != -1; }
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

// The two halves after detach. In the caller, what the background half
// reported: whether it started, and its first line or its error text. In the
// background half, the channel to report through.
struct Detached {
    bool background = false;
    StartReport report;    // background half only
    bool started = false;  // caller only
    std::string message;   // caller only
};

// Goes on in a new background process, in a session of its own, and waits in
// the caller until that process reports. On POSIX the process forks (call it
// before any thread or database connection exists). On Windows the program is
// started again, detached, with `restart_arguments` (without the program path)
// followed by `report_option` and the channel's handle, which the new process
// passes to start_report_from_text; it inherits that handle and nothing else.
// The error's cause is the system's: the pipe, the fork or the new process.
Result<Detached> detach(const std::vector<std::string>& restart_arguments, std::string_view report_option);

// The channel named on the command line of a restarted background process.
std::optional<StartReport> start_report_from_text(std::string_view text);

// Sends the report and lets go of the caller: standard input, output and error
// are pointed at the null device first, so no terminal or pipe of the caller
// stays open, then the channel is closed.
void report_start(StartReport& report, bool started, std::string_view message);

}  // namespace qov::platform

// --- Change notification ---------------------------------------------------

namespace qov::platform {

// Wakes a waiter when something in one directory changes: a file created,
// written, renamed or removed there. Where the platform has no such
// notification the watch cannot be opened, and the caller polls instead.
class DirectoryWatch {
public:
    DirectoryWatch() = default;
    DirectoryWatch(DirectoryWatch&& other) noexcept;
    DirectoryWatch& operator=(DirectoryWatch&& other) noexcept;
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;
    ~DirectoryWatch();

    // Starts watching; changes made from then on are seen by wait(). With
    // `names`, only changes to files of those names (and to the directory
    // itself) count, where the platform tells which file changed.
    static Result<DirectoryWatch> open(const std::filesystem::path& directory, std::vector<std::string> names = {});

    // Blocks until a change not yet reported has happened, or `limit` has
    // passed. True when there was a change. A change may be reported for
    // something the caller does not care about (its own writes among them),
    // so the caller looks again after every wake-up.
    bool wait(std::chrono::milliseconds limit);

private:
    DirectoryWatch(std::intptr_t handle, std::vector<std::string> names) : handle_(handle), names_(std::move(names)) {}
    void close();

    std::intptr_t handle_ = -1;
    std::vector<std::string> names_;
};

}  // namespace qov::platform

// --- Ownership: what is ours and only ours ---------------------------------

namespace qov::platform {

// Makes one directory that only this user may enter (0700 on POSIX, whatever
// the umask). The parent must exist. An existing entry is the error
// std::errc::file_exists.
Result<void> create_private_directory(const std::filesystem::path& path);

// When the process with this id started; nothing when there is no such
// process or the system will not tell. A pid is reused once its process has
// ended, so a record naming it can be checked against this time.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

// For each accepted loopback connection, whether the process at its other
// end runs as this process's user; nothing where the system cannot tell (a
// peer that is not local, or one that closed its end before the connection
// was accepted, whose owner Linux no longer shows). Asked for a whole round
// of accepted connections at once because Windows answers only with the
// table of every connection the system holds.
std::vector<std::optional<bool>> peers_are_same_user(std::span<const TcpConnection> connections);

// A lock only one process can hold at a time, kept while the value lives and
// given up by the system when the process ends, however it ends.
class ExclusiveLock {
public:
    ExclusiveLock() = default;
    explicit ExclusiveLock(std::intptr_t handle) : handle_(handle) {}
    ExclusiveLock(ExclusiveLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock();

private:
    std::intptr_t handle_ = -1;
};

// Takes the lock on `file` (created, readable by this user alone, when
// missing; a link at its name is never followed) without waiting: nothing
// when another process holds it.
Result<std::optional<ExclusiveLock>> try_lock_exclusively(const std::filesystem::path& file);

// Whether another process holds the lock of try_lock_exclusively on `file`
// now. A missing file is not held.
bool is_locked_exclusively(const std::filesystem::path& file);

// The machine's name as the system reports it; empty when it has none.
std::string host_name();

}  // namespace qov::platform
