// Windows implementation of the platform layer. Text crosses this boundary as
// UTF-8; the system is always called through its wide (UTF-16) functions, so
// no ANSI code page is ever involved.

#include "platform/platform.h"

#include "platform/socket_storage.h"
#include "platform/system_calls.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace qov::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

Error io_error(const char* what, std::error_code cause) { return Error::io(what, cause); }

// The file calls as the table holds them: no security attributes, no template
// file, no overlapped writes.
void* create_file(const wchar_t* name, unsigned long access, unsigned long share, unsigned long disposition,
                  unsigned long attributes) {
    return ::CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
}
int set_end_of_file(void* file) { return ::SetEndOfFile(file); }
int write_file_call(void* file, const void* buffer, unsigned long size, unsigned long* written) {
    return ::WriteFile(file, buffer, size, written, nullptr);
}
int flush_file_buffers(void* file) { return ::FlushFileBuffers(file); }
int close_handle(void* handle) { return ::CloseHandle(handle); }
int move_file_ex(const wchar_t* from, const wchar_t* to, unsigned long flags) { return ::MoveFileExW(from, to, flags); }
int delete_file(const wchar_t* name) { return ::DeleteFileW(name); }

constexpr SystemCalls real_calls{create_file,  set_end_of_file, write_file_call, flush_file_buffers,
                                 close_handle, move_file_ex,    delete_file};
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
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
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
    const HANDLE file = calls.create_file(path.c_str(), GENERIC_WRITE, share, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | flags);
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
    const char* cause = profile.error() == VariableProblem::Absent ? "USERPROFILE is not set"
                                                                   : "USERPROFILE is not valid Unicode";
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

// --- Files -----------------------------------------------------------------

std::optional<std::string> read_regular_file(const fs::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all;
    // the type test leaves out pipes and devices.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        file = calls.create_file(temporary.c_str(), GENERIC_WRITE, share, CREATE_NEW,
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

Result<std::string> read_standard_input() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD done = 0;
        if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) {
            // The writer closing its end of a pipe is the end of the input.
            if (::GetLastError() == ERROR_BROKEN_PIPE) return content;
            return std::unexpected(io_error("", last_error()));
        }
        if (done == 0) return content;
        content.append(buffer.data(), done);
    }
}

// --- Sockets ---------------------------------------------------------------

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::closesocket(socket_of(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    if (handle_ >= 0) ::closesocket(socket_of(handle_));
}

Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit) {
    const auto give_up = [](std::error_code cause) { return std::unexpected(io_error("cannot connect", cause)); };
    if (!sockets_started()) return give_up(last_socket_error());
    const SocketStorage target = socket_storage(address);

    // Not inheritable: a child process started meanwhile must not keep the
    // connection open.
    const SOCKET handle = ::WSASocketW(target.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return give_up(last_socket_error());
    TcpConnection connection(static_cast<std::intptr_t>(handle));

    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return give_up(last_socket_error());

    if (::connect(handle, target.address(), target.length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return give_up(last_socket_error());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return give_up(std::make_error_code(std::errc::timed_out));
            // A finished connect shows as writable; a failed one as an
            // exception, which is where Winsock reports a refused connect.
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(handle, &writable);
            FD_SET(handle, &failed);
            timeval wait{};
            wait.tv_sec = static_cast<long>(left.count() / 1000);
            wait.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
            const int ready = ::select(0, nullptr, &writable, &failed, &wait);
            if (ready == SOCKET_ERROR) return give_up(last_socket_error());
            if (ready == 0) continue;  // the loop head decides whether time is left
            int error = 0;
            int size = sizeof(error);
            if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
                return give_up(last_socket_error());
            }
            if (error != 0) return give_up(socket_error(error));
            if (FD_ISSET(handle, &failed)) return give_up(std::make_error_code(std::errc::connection_refused));
            break;
        }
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

namespace {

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
        // The limit runs from the last byte the peer took.
        const auto deadline = std::chrono::steady_clock::now() + progress_limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(handle, &writable);
            FD_SET(handle, &failed);
            timeval wait{};
            wait.tv_sec = static_cast<long>(left.count() / 1000);
            wait.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
            const int ready = ::select(0, nullptr, &writable, &failed, &wait);
            if (ready == SOCKET_ERROR) return last_socket_error();
            if (ready == 0) continue;  // the loop head decides whether time is left
            break;  // writable, or failed: the next send tells which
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
        const HANDLE file = calls.create_file(path.c_str(), GENERIC_WRITE, share, attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (file == INVALID_HANDLE_VALUE) return last_error();
        BY_HANDLE_FILE_INFORMATION information{};
        const bool own = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) &&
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
