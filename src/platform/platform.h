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
#include <vector>

#include "platform/error.h"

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

// --- Files -----------------------------------------------------------------
// In platform/files.h: whole-file reads and writes, atomic replacement,
// listings, removals and the temporary name.

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal();

// Makes standard output and standard error write bytes unchanged, so that a
// report ends its lines with "\n" alone on every platform (Windows would
// otherwise write "\r\n"). Call before anything is written.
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
