#pragma once

// The only place where the operating system is called directly. Everything
// above this layer speaks UTF-8 text and std::filesystem paths; one source file
// per platform (platform_posix.cpp, platform_windows.cpp) implements it.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qov::platform {

// --- Environment -----------------------------------------------------------

// The variable's value as UTF-8 text; nothing when it is unset or its value is
// not valid Unicode (not UTF-8 on POSIX, not UTF-16 on Windows).
std::optional<std::string> environment_variable(const char* name);

// The home used when QOV_HOME is not usable: on Windows under LOCALAPPDATA or
// USERPROFILE, on POSIX under XDG_DATA_HOME or HOME. The error is the complete
// failure text ("... must be set: cause").
std::expected<std::filesystem::path, std::string> default_home();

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
void terminate_process(std::uint32_t pid);

std::uint32_t current_process_id();

// --- Files -----------------------------------------------------------------

// The whole content of a regular file; nothing for anything else (a missing
// file, a directory, a FIFO, which is never waited on) and on a read error.
// The type is checked on the open file, so no second lookup of the path is
// needed and the answer holds for the file actually read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes the whole file, creating or truncating it.
std::error_code write_file(const std::filesystem::path& path, std::string_view content);

// Replaces the file's content so that a reader (or a crash) sees either the old
// or the new content, never a mixture: a temporary file in the same directory,
// flushed, then renamed over the target.
std::error_code replace_file(const std::filesystem::path& path, std::string_view content);

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal();

// Makes standard output and standard error write bytes unchanged, so that a
// report ends its lines with "\n" alone on every platform (Windows would
// otherwise write "\r\n"). Call before anything is written.
void prepare_console_output();

// Reads standard input whole, as bytes (binary mode on every platform).
std::expected<std::string, std::error_code> read_standard_input();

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

// Connects with a time limit; the error is the connect's own failure or a
// timed_out error when the limit passed.
std::expected<TcpConnection, std::error_code> connect_tcp(const SocketAddress& address,
                                                          std::chrono::milliseconds limit);

// Writes every byte, retrying partial and interrupted writes. Never raises
// SIGPIPE. A write that takes no bytes at all is a failure.
std::error_code write_all(TcpConnection& connection, std::span<const char> bytes);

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
    static std::expected<DirectoryWatch, std::error_code> open(const std::filesystem::path& directory,
                                                               std::vector<std::string> names = {});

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
