// Windows implementation of the platform layer. Text crosses this boundary as
// UTF-8; the system is always called through its wide (UTF-16) functions, so
// no ANSI code page is ever involved.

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

// Winsock's headers must come before <windows.h>, and the others after it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace qov::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

Error io_error(const char* what, std::error_code cause) { return Error::io(what, cause); }

// The file calls as the table holds them: no template file, no overlapped
// writes, no security attributes on a new link.
void* create_file(const wchar_t* name, unsigned long access, unsigned long share, void* security_attributes,
                  unsigned long disposition, unsigned long attributes) {
    return ::CreateFileW(name, access, share, static_cast<SECURITY_ATTRIBUTES*>(security_attributes), disposition,
                         attributes, nullptr);
}
int set_end_of_file(void* file) { return ::SetEndOfFile(file); }
int write_file_call(void* file, const void* buffer, unsigned long size, unsigned long* written) {
    return ::WriteFile(file, buffer, size, written, nullptr);
}
int flush_file_buffers(void* file) { return ::FlushFileBuffers(file); }
int close_handle(void* handle) { return ::CloseHandle(handle); }
int move_file_ex(const wchar_t* from, const wchar_t* to, unsigned long flags) { return ::MoveFileExW(from, to, flags); }
int delete_file(const wchar_t* name) { return ::DeleteFileW(name); }
int create_directory(const wchar_t* name, void* security_attributes) {
    return ::CreateDirectoryW(name, static_cast<SECURITY_ATTRIBUTES*>(security_attributes));
}
int create_hard_link_call(const wchar_t* link, const wchar_t* existing) {
    return ::CreateHardLinkW(link, existing, nullptr);
}

constexpr SystemCalls real_calls{create_file,  set_end_of_file, write_file_call,  flush_file_buffers,   close_handle,
                                 move_file_ex, delete_file,     create_directory, create_hard_link_call};
constinit SystemCalls calls = real_calls;

// Winsock's error numbers, described by the system's messages and compared
// with the portable std::errc conditions the way POSIX errno values are, so
// that callers can test for a refused or reset connection on every platform.
class SocketErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "winsock"; }

    std::string message(int code) const override { return std::system_category().message(code); }

    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
            case WSAECONNREFUSED: return std::errc::connection_refused;
            case WSAECONNRESET: return std::errc::connection_reset;
            case WSAECONNABORTED: return std::errc::connection_aborted;
            case WSAETIMEDOUT: return std::errc::timed_out;
            case WSAENETUNREACH: return std::errc::network_unreachable;
            case WSAEHOSTUNREACH: return std::errc::host_unreachable;
            case WSAENETDOWN: return std::errc::network_down;
            case WSAENETRESET: return std::errc::network_reset;
            case WSAEADDRNOTAVAIL: return std::errc::address_not_available;
            case WSAEADDRINUSE: return std::errc::address_in_use;
            case WSAEAFNOSUPPORT: return std::errc::address_family_not_supported;
            case WSAENOTCONN: return std::errc::not_connected;
            case WSAESHUTDOWN: return std::errc::broken_pipe;
            case WSAEINTR: return std::errc::interrupted;
            case WSAEACCES: return std::errc::permission_denied;
            case WSAENOBUFS: return std::errc::no_buffer_space;
            case WSAEMFILE: return std::errc::too_many_files_open;
            case WSAEINVAL: return std::errc::invalid_argument;
            default: return std::error_condition(code, *this);
        }
    }
};

const std::error_category& socket_category() {
    static const SocketErrorCategory category;
    return category;
}

std::error_code socket_error(int code) { return {code, socket_category()}; }

std::error_code last_socket_error() { return socket_error(::WSAGetLastError()); }

// UTF-16 to UTF-8. With `strict`, text holding an unpaired surrogate yields
// nothing; otherwise each unpaired surrogate becomes U+FFFD.
std::optional<std::string> to_utf8(std::wstring_view text, bool strict) {
    if (text.empty()) return std::string();
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int size = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string result(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, result.data(), size, nullptr, nullptr) != size) {
        return std::nullopt;
    }
    return result;
}

// UTF-8 to UTF-16, each invalid sequence becoming U+FFFD.
std::wstring to_wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
    return result;
}

enum class VariableProblem { Absent, NotUnicode };

struct Variable {
    std::wstring wide;  // the value as the system holds it
    std::string text;   // the same value as UTF-8
};

// Reads an environment variable as Unicode text. The value may change between
// asking for its size and reading it, so the read is repeated until it fits.
std::expected<Variable, VariableProblem> read_variable(const char* name) {
    const std::wstring wide_name = to_wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::unexpected(VariableProblem::Absent);
            value.clear();  // set, with an empty value
            break;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);  // too small: `length` is the size needed, terminator included
    }
    auto text = to_utf8(value, true);
    if (!text) return std::unexpected(VariableProblem::NotUnicode);
    return Variable{std::move(value), std::move(*text)};
}

// Creates or truncates the file for writing. OPEN_ALWAYS and an explicit
// truncation, rather than CREATE_ALWAYS, so that a file marked hidden by
// someone else can still be rewritten.
HANDLE open_for_writing(const fs::path& path, DWORD flags) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file =
        calls.create_file(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | flags);
    if (file == INVALID_HANDLE_VALUE) return file;
    if (!calls.set_end_of_file(file)) {
        const DWORD error = ::GetLastError();
        calls.close_handle(file);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

std::error_code write_handle_all(HANDLE file, std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD done = 0;
        if (!calls.write_file(file, content.data() + written, chunk, &done)) return last_error();
        if (done == 0) return std::make_error_code(std::errc::io_error);
        written += done;
    }
    return {};
}

// Winsock must be started once per process before any socket call. The
// start is never undone: the process's end releases it.
bool sockets_started() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// The portable interface carries every system handle as an integer; this is
// the one place one becomes a HANDLE again.
HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Waits until the socket turns writable or failed before `deadline`: the
// select's error, or std::errc::timed_out when the deadline passed. `failed`
// tells a failure (an exception) from a socket that can be written.
std::error_code wait_writable(SOCKET handle, std::chrono::steady_clock::time_point deadline, bool& failed) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
        fd_set writable;
        fd_set failing;
        FD_ZERO(&writable);
        FD_ZERO(&failing);
        FD_SET(handle, &writable);
        FD_SET(handle, &failing);
        timeval wait{};
        wait.tv_sec = static_cast<long>(left.count() / 1000);
        wait.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
        const int ready = ::select(0, nullptr, &writable, &failing, &wait);
        if (ready == SOCKET_ERROR) return last_socket_error();
        if (ready == 0) continue;  // the loop head decides whether time is left
        failed = FD_ISSET(handle, &failing) != 0;
        return {};
    }
}

}  // namespace

SystemCalls& system_calls() { return calls; }

const SystemCalls& real_system_calls() { return real_calls; }

// --- Environment -----------------------------------------------------------

std::optional<std::string> environment_variable(const char* name) {
    auto variable = read_variable(name);
    if (!variable) return std::nullopt;
    return std::move(variable->text);
}

Result<fs::path> default_home() {
    if (auto local = read_variable("LOCALAPPDATA"); local && !local->wide.empty()) {
        return fs::path(local->wide) / L"qov";
    }
    // An empty USERPROFILE is accepted: the home is then relative to the
    // current directory.
    auto profile = read_variable("USERPROFILE");
    if (profile) return fs::path(profile->wide) / L"AppData" / L"Local" / L"qov";
    const char* cause =
        profile.error() == VariableProblem::Absent ? "USERPROFILE is not set" : "USERPROFILE is not valid Unicode";
    return std::unexpected(
        Error(ErrorKind::home, std::string("LOCALAPPDATA or USERPROFILE must be set on Windows: ") + cause));
}

// --- Text and paths --------------------------------------------------------

fs::path path_from_utf8(std::string_view text) { return fs::path(to_wide(text)); }

std::string path_to_utf8(const fs::path& path) { return to_utf8(path.native(), false).value_or(std::string()); }

std::optional<std::string> exact_path_text(const fs::path& path) { return to_utf8(path.native(), true); }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(wide[i], false).value_or(std::string()));
    } else {
        arguments.assign(argv, argv + argc);  // the two parsers disagree: keep what main was given
    }
    if (wide != nullptr) ::LocalFree(wide);
    return arguments;
}

// --- Processes -------------------------------------------------------------

bool process_exists(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    ::CloseHandle(process);
    return true;
}

void terminate_process(std::uint32_t pid) {
    // 0 is the idle process and 1 never an owl's: a record naming either is
    // forged or stale.
    if (pid <= 1 || pid == current_process_id()) return;
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

void request_process_stop(std::uint32_t pid) { terminate_process(pid); }

// --- Files -----------------------------------------------------------------

std::optional<std::string> read_regular_file(const fs::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all;
    // the type test leaves out pipes and devices.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> content;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        content.emplace();
        char block[4096];
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(file, block, sizeof block, &got, nullptr)) {
                content.reset();
                break;
            }
            if (got == 0) break;
            content->append(block, got);
        }
    }
    ::CloseHandle(file);
    return content;
}

Result<void> write_file(const fs::path& path, std::string_view content) {
    const HANDLE file = open_for_writing(path, 0);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(io_error("cannot open for writing", last_error()));
    std::error_code result = write_handle_all(file, content);
    if (!calls.close_handle(file) && !result) result = last_error();
    if (result) return std::unexpected(io_error("cannot write", result));
    return {};
}

Result<void> replace_file(const fs::path& path, std::string_view content) {
    // One temporary per process and thread: two threads replacing the same
    // file at once must not write into, and rename, each other's temporary.
    fs::path temporary = path;
    temporary += path_from_utf8(temporary_name(".tmp"));
    // CREATE_NEW: a reparse point planted at the name fails the open instead
    // of being followed (and so does a leftover of a killed writer, which goes).
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = calls.create_file(temporary.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (file == INVALID_HANDLE_VALUE &&
            (::GetLastError() != ERROR_FILE_EXISTS || attempt > 0 || !calls.delete_file(temporary.c_str()))) {
            return std::unexpected(io_error("cannot open for writing", last_error()));
        }
    }
    std::error_code result = write_handle_all(file, content);
    if (!result && !calls.flush_file_buffers(file)) result = last_error();
    if (!calls.close_handle(file) && !result) result = last_error();
    constexpr DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!result && !calls.move_file_ex(temporary.c_str(), path.c_str(), replace)) result = last_error();
    if (result) {
        calls.delete_file(temporary.c_str());
        return std::unexpected(io_error("cannot replace", result));
    }
    return {};
}

// --- Console ---------------------------------------------------------------

bool standard_output_is_terminal() {
    // A console handle answers GetConsoleMode; files and pipes do not.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void prepare_console_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

// --- Sockets ---------------------------------------------------------------

void close_socket(std::intptr_t handle) { ::closesocket(socket_of(handle)); }

void close_system_handle(std::intptr_t handle) { ::CloseHandle(handle_of(handle)); }

Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit) {
    const auto give_up = [](std::error_code cause) { return std::unexpected(io_error("cannot connect", cause)); };
    if (!sockets_started()) return give_up(last_socket_error());
    const SocketStorage target = socket_storage(address);

    // Not inheritable: a child process started meanwhile must not keep the
    // connection open.
    const SOCKET handle =
        ::WSASocketW(target.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return give_up(last_socket_error());
    TcpConnection connection(static_cast<std::intptr_t>(handle));

    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return give_up(last_socket_error());

    if (::connect(handle, target.address(), target.length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return give_up(last_socket_error());
        // A finished connect shows as writable; a failed one as an exception,
        // which is where Winsock reports a refused connect.
        bool failed = false;
        if (auto waited = wait_writable(handle, std::chrono::steady_clock::now() + limit, failed)) {
            return give_up(waited);
        }
        int error = 0;
        int size = sizeof(error);
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
            return give_up(last_socket_error());
        }
        if (error != 0) return give_up(socket_error(error));
        if (failed) return give_up(std::make_error_code(std::errc::connection_refused));
    }

    // Writes block from here on, as a plain stream socket would.
    u_long blocking = 0;
    if (::ioctlsocket(handle, FIONBIO, &blocking) != 0) return give_up(last_socket_error());
    return connection;
}

Result<void> write_all(TcpConnection& connection, std::span<const char> bytes) {
    const SOCKET handle = socket_of(connection.handle());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
        const int sent = ::send(handle, bytes.data() + written, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return std::unexpected(io_error("cannot send", last_socket_error()));
        }
        if (sent == 0) return std::unexpected(io_error("cannot send", std::make_error_code(std::errc::io_error)));
        written += static_cast<std::size_t>(sent);
    }
    return {};
}

}  // namespace qov::platform

// --- Guards against stalled peers and hostile homes -------------------------

namespace qov::platform {

std::error_code send_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                         std::chrono::milliseconds progress_limit) {
    const SOCKET handle = socket_of(connection.handle());
    // Not blocking while writing: a blocking send of a large buffer waits for
    // room for all of it, past any limit; this one takes what fits.
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return last_socket_error();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
        const int sent = ::send(handle, bytes.data() + written, chunk, 0);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == 0) return std::make_error_code(std::errc::io_error);
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error != WSAEWOULDBLOCK) return socket_error(error);
        // The limit runs from the last byte the peer took. Writable, or
        // failed: the next send tells which.
        bool failed = false;
        if (auto waited = wait_writable(handle, std::chrono::steady_clock::now() + progress_limit, failed)) {
            return waited;
        }
    }
    u_long blocking = 0;
    if (::ioctlsocket(handle, FIONBIO, &blocking) != 0) return last_socket_error();
    return {};
}

std::error_code write_own_file_in_place(const fs::path& path, std::string_view content) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The reparse point itself is opened, never what it leads to. The
        // second attempt makes a new file where the planted entry was.
        const HANDLE file =
            calls.create_file(path.c_str(), GENERIC_WRITE, share, nullptr, attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (file == INVALID_HANDLE_VALUE) return last_error();
        BY_HANDLE_FILE_INFORMATION information{};
        const bool own =
            ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) &&
            (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
            information.nNumberOfLinks <= 1;
        if (own) {
            std::error_code result;
            if (!calls.set_end_of_file(file)) result = last_error();
            if (!result) result = write_handle_all(file, content);
            if (!calls.close_handle(file) && !result) result = last_error();
            return result;
        }
        calls.close_handle(file);
        if (attempt > 0 || !calls.delete_file(path.c_str())) break;
    }
    return std::make_error_code(std::errc::file_exists);
}

Result<std::optional<fs::path>> environment_path(const char* name) {
    auto variable = read_variable(name);
    if (!variable && variable.error() == VariableProblem::Absent) return std::nullopt;
    if (!variable) {
        return std::unexpected(Error(ErrorKind::invalid_argument,
                                     std::string(name) + " is set but is not valid Unicode text, so it names no path"));
    }
    if (variable->wide.empty()) return std::nullopt;
    return fs::path(variable->wide);
}

Result<std::optional<std::string>> environment_text(const char* name) {
    auto variable = read_variable(name);
    if (!variable && variable.error() == VariableProblem::Absent) return std::nullopt;
    if (!variable) {
        return std::unexpected(Error(ErrorKind::invalid_argument, std::string(name) + " is not valid Unicode text"));
    }
    return std::move(variable->text);
}

}  // namespace qov::platform

// --- TCP listening ---------------------------------------------------------

namespace qov::platform {

namespace {

// A console event handler runs on a thread of its own, so the request is
// process-wide state: the flag, and an event the handler of a close waits on
// while the main thread cleans up.
std::atomic<bool> stop_flag{false};
HANDLE cleaned_up = nullptr;

// Longer than this, and the system ends the process on a close event anyway.
constexpr DWORD close_grace_ms = 4500;

// WSAPoll cannot wait for the flag, so waits are cut into slices this long
// until catch_stop_requests has made the pair below.
constexpr std::int64_t stop_check_ms = 50;

// A request writes a byte to the second end of a connected pair, whose first
// end every wait watches: an idle wait then sleeps whole instead of waking
// at every slice to look at the flag. Made once and kept for the process's
// life, like the console handler that writes to it.
std::atomic<std::intptr_t> stop_writer{-1};
std::atomic<std::intptr_t> stop_reader{-1};

void wake_waits() {
    const std::intptr_t writer = stop_writer;
    if (writer != -1) ::send(static_cast<SOCKET>(writer), "s", 1, 0);
}

void drain_stop_reader() {
    char bytes[64];
    while (::recv(static_cast<SOCKET>(stop_reader.load()), bytes, sizeof bytes, 0) > 0) {}
}

BOOL WINAPI on_console_event(DWORD type) {
    stop_flag = true;
    wake_waits();
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (cleaned_up != nullptr) ::WaitForSingleObject(cleaned_up, close_grace_ms);
    }
    return TRUE;
}

// One argument for CommandLineToArgvW and the C runtime: quoted when it holds
// white space or quotes, backslashes doubled only before a quote.
std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring own_program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

Result<TcpListening> listen_tcp(const SocketAddress& address) {
    if (!sockets_started()) return std::unexpected(io_error("", last_socket_error()));
    const SocketStorage storage = socket_storage(address);
    const SOCKET handle =
        ::WSASocketW(storage.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return std::unexpected(io_error("", last_socket_error()));
    TcpConnection socket(static_cast<std::intptr_t>(handle));
    // No other process may bind the same port while the listener has it.
    const BOOL exclusive = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(handle, storage.address(), storage.length) != 0) {
        return std::unexpected(io_error("", last_socket_error()));
    }
    if (::listen(handle, SOMAXCONN) != 0) return std::unexpected(io_error("", last_socket_error()));
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return std::unexpected(io_error("", last_socket_error()));
    sockaddr_storage bound{};
    int bound_length = sizeof bound;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
        return std::unexpected(io_error("", last_socket_error()));
    }
    return TcpListening{std::move(socket), socket_address(bound)};
}

Result<std::optional<TcpConnection>> accept_tcp(const TcpConnection& listening) {
    for (;;) {
        const SOCKET handle = ::accept(socket_of(listening.handle()), nullptr, nullptr);
        if (handle != INVALID_SOCKET) {
            TcpConnection connection(static_cast<std::intptr_t>(handle));
            ::SetHandleInformation(handle_of(connection.handle()), HANDLE_FLAG_INHERIT, 0);
            u_long non_blocking = 1;
            if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0)
                return std::unexpected(io_error("", last_socket_error()));
            return std::optional<TcpConnection>(std::move(connection));
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR || error == WSAECONNRESET) continue;
        if (error == WSAEWOULDBLOCK) return std::optional<TcpConnection>();
        return std::unexpected(io_error("", socket_error(error)));
    }
}

namespace {

// What a recv or send that does not wait gave: the bytes, or the error, with
// nothing to move now as std::errc::operation_would_block. Nothing when it
// was interrupted and is to be made again.
std::optional<Result<std::size_t>> without_waiting(int n) {
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) return std::nullopt;
    if (error == WSAEWOULDBLOCK) {
        return std::unexpected(io_error("", std::make_error_code(std::errc::operation_would_block)));
    }
    return std::unexpected(io_error("", socket_error(error)));
}

}  // namespace

Result<std::size_t> read_available(TcpConnection& connection, std::span<char> buffer) {
    for (;;) {
        const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
        if (auto done = without_waiting(::recv(socket_of(connection.handle()), buffer.data(), chunk, 0))) {
            return std::move(*done);
        }
    }
}

// Accepted connections do not block, so a send takes what fits and returns.
Result<std::size_t> write_available(TcpConnection& connection, std::span<const char> bytes) {
    for (;;) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        if (auto done = without_waiting(::send(socket_of(connection.handle()), bytes.data(), chunk, 0))) {
            return std::move(*done);
        }
    }
}

Result<std::pair<TcpConnection, TcpConnection>> connected_pair() {
    const auto give_up = [](std::error_code cause) {
        return std::unexpected(io_error("cannot make a pair of connected sockets", cause));
    };
    SocketAddress loopback;
    loopback.address = {127, 0, 0, 1};
    auto listening = listen_tcp(loopback);
    if (!listening) return give_up(listening.error().cause());
    auto connecting = connect_tcp(listening->address, std::chrono::seconds(2));
    if (!connecting) return give_up(connecting.error().cause());
    sockaddr_in own{};
    int own_length = sizeof own;
    if (::getsockname(socket_of(connecting->handle()), reinterpret_cast<sockaddr*>(&own), &own_length) != 0) {
        return give_up(last_socket_error());
    }
    // Another process may connect to the port meanwhile: only our own end is
    // taken, anything else is closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        sockaddr_in peer{};
        int peer_length = sizeof peer;
        const SOCKET handle =
            ::accept(socket_of(listening->socket.handle()), reinterpret_cast<sockaddr*>(&peer), &peer_length);
        if (handle == INVALID_SOCKET) {
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAECONNRESET)
                return give_up(socket_error(error));
            ::Sleep(1);
            continue;
        }
        TcpConnection accepted(static_cast<std::intptr_t>(handle));
        if (peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr) continue;
        ::SetHandleInformation(handle_of(accepted.handle()), HANDLE_FLAG_INHERIT, 0);
        u_long non_blocking = 1;
        if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return give_up(last_socket_error());
        // One byte at a time must not wait for the other end's delayed
        // acknowledgement.
        const BOOL no_delay = TRUE;
        for (const auto* end : {&*connecting, &accepted}) {
            ::setsockopt(socket_of(end->handle()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                         sizeof no_delay);
        }
        // The accepted end is the one waited on: Wine's poll does not report a
        // byte arriving on the end that connected.
        return std::pair<TcpConnection, TcpConnection>(std::move(accepted), std::move(*connecting));
    }
    return give_up(std::make_error_code(std::errc::timed_out));
}

void reset_connection(TcpConnection& connection) {
    if (connection.handle() < 0) return;
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(socket_of(connection.handle()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                 sizeof abortive);
    connection = TcpConnection();
}

Result<void> wait_readable(std::span<const TcpConnection* const> sockets, std::vector<bool>& readable,
                           std::chrono::milliseconds limit) {
    readable.assign(sockets.size(), false);
    std::vector<WSAPOLLFD> waiting;
    waiting.reserve(sockets.size() + 1);
    for (const auto* socket : sockets) waiting.push_back({socket_of(socket->handle()), POLLRDNORM, 0});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Only a request that comes during this wait cuts it short; after one,
    // the caller can go on waiting for its last frames.
    const bool requested_before = stop_flag;
    const bool woken_by_requests = stop_reader != -1;
    if (woken_by_requests) {
        if (requested_before) drain_stop_reader();
        waiting.push_back({static_cast<SOCKET>(stop_reader.load()), POLLRDNORM, 0});
    }
    const std::int64_t longest = woken_by_requests ? INT_MAX : stop_check_ms;
    for (;;) {
        if (stop_flag && !requested_before) return {};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int slice = static_cast<int>(std::clamp<std::int64_t>(left, 0, longest));
        if (waiting.empty()) {
            ::Sleep(static_cast<DWORD>(slice));
        } else {
            const int ready = ::WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), slice);
            if (ready == SOCKET_ERROR) return std::unexpected(io_error("", last_socket_error()));
            if (ready > 0) {
                for (std::size_t i = 0; i < sockets.size(); ++i) {
                    readable[i] = (waiting[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
                }
                if (woken_by_requests && waiting.back().revents != 0) drain_stop_reader();
                return {};
            }
        }
        if (left <= longest) return {};
    }
}

// --- Stop requests ---------------------------------------------------------

Result<void> catch_stop_requests() {
    if (cleaned_up == nullptr) cleaned_up = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_reader == -1) {
        // Kept for the process's life. Without it, waits look at the flag in
        // slices instead.
        static std::pair<TcpConnection, TcpConnection> stop_pair;
        if (auto pair = connected_pair()) {
            stop_pair = std::move(*pair);
            stop_writer = stop_pair.second.handle();
            stop_reader = stop_pair.first.handle();
        }
    }
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        return std::unexpected(io_error("cannot catch stop requests", last_error()));
    }
    return {};
}

bool stop_requested() { return stop_flag; }

void request_stop() {
    stop_flag = true;
    wake_waits();
}

void stop_request_handled() {
    if (cleaned_up != nullptr) ::SetEvent(cleaned_up);
}

// --- Parent process and detaching ------------------------------------------

namespace {

// The system's entry for one process, from a snapshot of every process:
// Windows has no question for one process's parent or program name.
std::optional<PROCESSENTRY32W> process_entry(std::uint32_t pid) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<PROCESSENTRY32W> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            found = entry;
            break;
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace

std::uint32_t parent_process_id() { return parent_of_process(::GetCurrentProcessId()).value_or(0); }

std::optional<std::uint32_t> parent_of_process(std::uint32_t pid) {
    const auto entry = process_entry(pid);
    if (!entry) return std::nullopt;
    return static_cast<std::uint32_t>(entry->th32ParentProcessID);
}

std::optional<std::string> process_program_name(std::uint32_t pid) {
    const auto entry = process_entry(pid);
    if (!entry) return std::nullopt;
    return path_to_utf8(fs::path(entry->szExeFile));
}

Result<Detached> detach(const std::vector<std::string>& restart_arguments, std::string_view report_option) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return std::unexpected(io_error("cannot detach", last_error()));
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line = quote_argument(own_program_path());
    for (const auto& argument : restart_arguments) command_line += L" " + quote_argument(to_wide(argument));
    command_line += L" " + quote_argument(to_wide(report_option));
    command_line += L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end));

    // Only the pipe is inherited, whatever else this process has open.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes_storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
    std::error_code failure;
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &write_end, sizeof write_end,
                                     nullptr, nullptr)) {
        failure = last_error();
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    if (!failure && !::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT |
                                          CREATE_UNICODE_ENVIRONMENT,
                                      nullptr, nullptr, &startup.StartupInfo, &process)) {
        failure = last_error();
    }
    if (!failure) ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(write_end);
    if (failure) {
        ::CloseHandle(read_end);
        return std::unexpected(io_error("cannot detach", failure));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    std::string report;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        report.append(buffer, got);
    }
    ::CloseHandle(read_end);
    Detached detached;
    if (report.empty()) {
        detached.message = "the background process ended before it started";
        return detached;
    }
    detached.started = report.front() == '1';
    detached.message = report.substr(1);
    return detached;
}

std::optional<StartReport> start_report_from_text(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uintptr_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uintptr_t>(c - '0');
    }
    return StartReport(static_cast<std::intptr_t>(value));
}

void report_start(StartReport& report, bool started, std::string_view message) {
    // Started detached, the process has no console and null standard handles;
    // there is nothing of the caller's to let go of but the channel.
    std::fflush(nullptr);
    if (!report.is_open()) return;
    std::string text(1, started ? '1' : '0');
    text += message;
    DWORD written = 0;
    ::WriteFile(handle_of(report.handle()), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    report = StartReport();
}

}  // namespace qov::platform

// --- Change notification ---------------------------------------------------

namespace qov::platform {

namespace {

HANDLE notification_of(std::intptr_t handle) { return handle_of(handle); }

}  // namespace

void DirectoryWatch::close() {
    if (handle_ != -1) ::FindCloseChangeNotification(notification_of(handle_));
    handle_ = -1;
}

// The notification names no file, so every change in the directory counts.
Result<DirectoryWatch> DirectoryWatch::open(const fs::path& directory, std::vector<std::string> names) {
    // A store changes the size of the spool's -wal file and rewrites
    // .has-messages; a new spool arrives under a new name.
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    const HANDLE handle = ::FindFirstChangeNotificationW(directory.c_str(), FALSE, changes);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(io_error("", last_error()));
    return DirectoryWatch(reinterpret_cast<std::intptr_t>(handle), std::move(names));
}

bool DirectoryWatch::wait(std::chrono::milliseconds limit) {
    if (handle_ == -1) {
        ::Sleep(static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0)));
        return false;
    }
    const HANDLE handle = notification_of(handle_);
    const auto milliseconds = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
    if (::WaitForSingleObject(handle, milliseconds) != WAIT_OBJECT_0) return false;
    // Re-armed before the caller looks, so that a change made while it looks
    // wakes the next wait.
    ::FindNextChangeNotification(handle);
    return true;
}

}  // namespace qov::platform

// --- Ownership: what is ours and only ours ---------------------------------

namespace qov::platform {

namespace {

// The user this process runs as, as a security identifier in a buffer.
std::vector<std::uint8_t> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    ::CloseHandle(token);
    return buffer;
}

PSID sid_of(std::vector<std::uint8_t>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

}  // namespace

void remove_single_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::directory) return;
    // A link to a directory is a directory entry of its own, which only
    // RemoveDirectoryW removes; the library picks the call for it.
    if (status.type() == fs::file_type::symlink) {
        fs::remove(path, error);
        return;
    }
    calls.delete_file(path.c_str());
}

// Without MOVEFILE_REPLACE_EXISTING, which a directory cannot take: the
// target is a new name.
Result<void> rename_path(const fs::path& from, const fs::path& to) {
    if (!calls.move_file_ex(from.c_str(), to.c_str(), 0)) return std::unexpected(io_error("", last_error()));
    return {};
}

Result<void> create_hard_link(const fs::path& existing, const fs::path& link) {
    if (!calls.create_hard_link(link.c_str(), existing.c_str())) return std::unexpected(io_error("", last_error()));
    return {};
}

Result<void> create_private_directory(const fs::path& path) {
    // Full access for this user alone, inherited by every file and directory
    // made inside; no rights inherited from above.
    auto user = token_user(::GetCurrentProcess());
    LPWSTR sid_text = nullptr;
    if (user.empty() || !::ConvertSidToStringSidW(sid_of(user), &sid_text))
        return std::unexpected(io_error("", last_error()));
    const std::wstring rules = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
    ::LocalFree(sid_text);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr)) {
        return std::unexpected(io_error("", last_error()));
    }
    const BOOL made = calls.create_directory(path.c_str(), &attributes);
    const std::error_code error = made ? std::error_code() : last_error();
    ::LocalFree(attributes.lpSecurityDescriptor);
    if (error.value() == ERROR_ALREADY_EXISTS)
        return std::unexpected(io_error("", std::make_error_code(std::errc::file_exists)));
    if (error) return std::unexpected(io_error("", error));
    return {};
}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    const BOOL known = ::GetProcessTimes(process, &created, &ended, &kernel, &user);
    ::CloseHandle(process);
    if (!known) return std::nullopt;
    // 100-nanosecond steps since 1601; the Unix epoch is 11644473600 s later.
    const std::uint64_t steps = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    constexpr std::uint64_t epoch_steps = 116'444'736'000'000'000ULL;
    if (steps < epoch_steps) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds((steps - epoch_steps) / 10));
}

namespace {

// The system's table of TCP connections with their owning processes, read
// whole: Windows has no question for one connection.
std::vector<std::uint8_t> connection_table(ULONG family) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        // Room for the connections opened between the two calls.
        std::vector<std::uint8_t> buffer(size + 4096);
        size = static_cast<DWORD>(buffer.size());
        const DWORD result =
            ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (result == NO_ERROR) return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return {};
}

bool same_port(DWORD table_port, std::uint16_t port) { return ::ntohs(static_cast<u_short>(table_port)) == port; }

// The process owning the endpoint whose own end is `local` and whose other
// end is `remote`, in a table read by connection_table.
std::optional<DWORD> endpoint_owner(const std::vector<std::uint8_t>& table, const SocketAddress& local,
                                    const SocketAddress& remote) {
    if (table.empty()) return std::nullopt;
    if (local.is_ipv6) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const auto& row = rows->table[i];
            if (std::memcmp(row.ucLocalAddr, local.address.data(), 16) == 0 && same_port(row.dwLocalPort, local.port) &&
                std::memcmp(row.ucRemoteAddr, remote.address.data(), 16) == 0 &&
                same_port(row.dwRemotePort, remote.port)) {
                return row.dwOwningPid;
            }
        }
        return std::nullopt;
    }
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& row = rows->table[i];
        if (std::memcmp(&row.dwLocalAddr, local.address.data(), 4) == 0 && same_port(row.dwLocalPort, local.port) &&
            std::memcmp(&row.dwRemoteAddr, remote.address.data(), 4) == 0 && same_port(row.dwRemotePort, remote.port)) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

std::optional<bool> owner_is_user(DWORD owner, std::vector<std::uint8_t>& ours) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    // A process that cannot be queried cannot be told apart (one that has
    // ended since, or one Wine reports in its own way): the same answer as
    // for a peer whose owner the system no longer shows.
    if (process == nullptr) return std::nullopt;
    auto theirs = token_user(process);
    ::CloseHandle(process);
    if (theirs.empty() || ours.empty()) return std::nullopt;
    return ::EqualSid(sid_of(theirs), sid_of(ours)) != FALSE;
}

}  // namespace

std::vector<std::optional<bool>> peers_are_same_user(std::span<const TcpConnection> connections) {
    std::vector<std::optional<bool>> answers(connections.size());
    if (connections.empty()) return answers;
    auto ours = token_user(::GetCurrentProcess());
    // Each family's table is read once for the whole round, and only when a
    // connection of that family asks.
    std::optional<std::vector<std::uint8_t>> version4;
    std::optional<std::vector<std::uint8_t>> version6;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        sockaddr_storage own{};
        sockaddr_storage peer{};
        int own_length = sizeof own;
        int peer_length = sizeof peer;
        const auto socket = static_cast<SOCKET>(connections[i].handle());
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
            ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
            continue;
        }
        // The peer's endpoint is the one whose own end is our remote end.
        const SocketAddress local = socket_address(peer);
        const SocketAddress remote = socket_address(own);
        auto& table = local.is_ipv6 ? version6 : version4;
        if (!table) table = connection_table(local.is_ipv6 ? AF_INET6 : AF_INET);
        if (const auto owner = endpoint_owner(*table, local, remote)) answers[i] = owner_is_user(*owner, ours);
    }
    return answers;
}

Result<std::optional<ExclusiveLock>> try_lock_exclusively(const fs::path& file) {
    // A reparse point at the name is opened as itself, never followed.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(io_error("", last_error()));
    ExclusiveLock lock(reinterpret_cast<std::intptr_t>(handle));
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<ExclusiveLock>();
        return std::unexpected(io_error("", last_error()));
    }
    return std::optional<ExclusiveLock>(std::move(lock));
}

bool is_locked_exclusively(const fs::path& file) {
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole{};
    const bool held = !::LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) &&
                      ::GetLastError() == ERROR_LOCK_VIOLATION;
    if (!held) {
        OVERLAPPED again{};
        ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &again);
    }
    ::CloseHandle(handle);
    return held;
}

std::string host_name() {
    std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (!::GetComputerNameW(name.data(), &size)) return {};
    return to_utf8(std::wstring_view(name.data(), size), false).value_or(std::string());
}

}  // namespace qov::platform

// --- Other programs (platform/programs.h) -----------------------------------

namespace qov::platform {

Result<fs::path> user_directory() {
    if (auto profile = read_variable("USERPROFILE"); profile && !profile->wide.empty()) return fs::path(profile->wide);
    return std::unexpected(Error(ErrorKind::home, "USERPROFILE must be set to find the agent hosts' settings"));
}

std::optional<fs::path> find_program(std::string_view name) {
    const auto path = read_variable("PATH");
    if (!path || name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    const std::wstring file = to_wide(name) + L".exe";
    std::wstring_view rest = path->wide;
    while (!rest.empty()) {
        const auto separator = rest.find(L';');
        const std::wstring_view directory = rest.substr(0, separator);
        rest = separator == std::wstring_view::npos ? std::wstring_view() : rest.substr(separator + 1);
        if (directory.empty()) continue;
        const fs::path candidate = fs::path(std::wstring(directory)) / file;
        const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
    return std::nullopt;
}

Result<int> run_program(const fs::path& program, const std::vector<std::string>& arguments) {
    std::wstring command_line = quote_argument(program.native());
    for (const auto& argument : arguments) command_line += L" " + quote_argument(to_wide(argument));
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE null_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
    const std::error_code failure = started ? std::error_code() : last_error();
    if (null_input != INVALID_HANDLE_VALUE) ::CloseHandle(null_input);
    if (!started) return std::unexpected(Error::io("cannot run " + path_to_utf8(program), failure));
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace qov::platform
