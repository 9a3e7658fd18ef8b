// Windows implementation of the platform layer. Text crosses this boundary as
// UTF-8; the system is always called through its wide (UTF-16) functions, so
// no ANSI code page is ever involved.

#include "platform/platform.h"

#include "platform/system_calls.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace qov::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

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

std::expected<fs::path, std::string> default_home() {
    if (auto local = read_variable("LOCALAPPDATA"); local && !local->wide.empty()) {
        return fs::path(local->wide) / L"qov";
    }
    // An empty USERPROFILE is accepted: the home is then relative to the
    // current directory.
    auto profile = read_variable("USERPROFILE");
    if (profile) return fs::path(profile->wide) / L"AppData" / L"Local" / L"qov";
    const char* cause = profile.error() == VariableProblem::Absent ? "USERPROFILE is not set"
                                                                   : "USERPROFILE is not valid Unicode";
    return std::unexpected(std::string("LOCALAPPDATA or USERPROFILE must be set on Windows: ") + cause);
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
    if (pid == current_process_id()) return;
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

std::error_code write_file(const fs::path& path, std::string_view content) {
    const HANDLE file = open_for_writing(path, 0);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    std::error_code result = write_handle_all(file, content);
    if (!calls.close_handle(file) && !result) result = last_error();
    return result;
}

std::error_code replace_file(const fs::path& path, std::string_view content) {
    fs::path temporary = path;
    temporary += L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(::GetCurrentThreadId());
    const HANDLE file = open_for_writing(temporary, 0);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    std::error_code result = write_handle_all(file, content);
    if (!result && !calls.flush_file_buffers(file)) result = last_error();
    if (!calls.close_handle(file) && !result) result = last_error();
    constexpr DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!result && !calls.move_file_ex(temporary.c_str(), path.c_str(), replace)) result = last_error();
    if (result) calls.delete_file(temporary.c_str());
    return result;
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

std::expected<std::string, std::error_code> read_standard_input() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD done = 0;
        if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) {
            // The writer closing its end of a pipe is the end of the input.
            if (::GetLastError() == ERROR_BROKEN_PIPE) return content;
            return std::unexpected(last_error());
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

std::expected<TcpConnection, std::error_code> connect_tcp(const SocketAddress& address,
                                                          std::chrono::milliseconds limit) {
    if (!sockets_started()) return std::unexpected(last_socket_error());

    sockaddr_storage storage{};
    int length = 0;
    if (address.is_ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = ::htons(address.port);
        std::memcpy(&v6->sin6_addr, address.address.data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = ::htons(address.port);
        std::memcpy(&v4->sin_addr, address.address.data(), 4);
        length = sizeof(sockaddr_in);
    }

    // Not inheritable: a child process started meanwhile must not keep the
    // connection open.
    const SOCKET handle = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return std::unexpected(last_socket_error());
    TcpConnection connection(static_cast<std::intptr_t>(handle));

    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return std::unexpected(last_socket_error());

    if (::connect(handle, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_socket_error());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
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
            if (ready == SOCKET_ERROR) return std::unexpected(last_socket_error());
            if (ready == 0) continue;  // the loop head decides whether time is left
            int error = 0;
            int size = sizeof(error);
            if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
                return std::unexpected(last_socket_error());
            }
            if (error != 0) return std::unexpected(socket_error(error));
            if (FD_ISSET(handle, &failed)) return std::unexpected(std::make_error_code(std::errc::connection_refused));
            break;
        }
    }

    // Writes block from here on, as a plain stream socket would.
    u_long blocking = 0;
    if (::ioctlsocket(handle, FIONBIO, &blocking) != 0) return std::unexpected(last_socket_error());
    return connection;
}

std::error_code write_all(TcpConnection& connection, std::span<const char> bytes) {
    const SOCKET handle = socket_of(connection.handle());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
        const int sent = ::send(handle, bytes.data() + written, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return last_socket_error();
        }
        if (sent == 0) return std::make_error_code(std::errc::io_error);
        written += static_cast<std::size_t>(sent);
    }
    return {};
}

}  // namespace qov::platform

// --- Change notification ---------------------------------------------------

namespace qov::platform {

namespace {

HANDLE notification_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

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
    if (handle_ != -1) ::FindCloseChangeNotification(notification_of(handle_));
    handle_ = -1;
}

// The notification names no file, so every change in the directory counts.
std::expected<DirectoryWatch, std::error_code> DirectoryWatch::open(const fs::path& directory,
                                                                   std::vector<std::string> names) {
    // A store changes the size of the spool's -wal file and rewrites
    // .has-messages; a new spool arrives under a new name.
    constexpr DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    const HANDLE handle = ::FindFirstChangeNotificationW(directory.c_str(), FALSE, changes);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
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
