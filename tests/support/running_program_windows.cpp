// Windows counterpart of running_program.cpp: CreateProcessW with two pipes,
// each read on a thread of its own, since an anonymous pipe cannot be waited
// on with a time limit.

#include "support/running_program.h"

#include "support/process_start_windows.h"

#include "platform/path_text.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qov::testing {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes double only where a quote follows them.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

}  // namespace

struct RunningProgram::State {
    HANDLE process = nullptr;
    DWORD pid = 0;
    bool reaped = false;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string out_text, err_text;
    // Set when a stream has ended, so that a reader waiting for a line that
    // can no longer come stops waiting at once instead of at its limit.
    bool out_ended = false, err_ended = false;
    std::thread out_reader, err_reader;

    void read_into(HANDLE from, std::string& into, bool& ended) {
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard lock(mutex);
            into.append(buffer, got);
            arrived.notify_all();
        }
        ::CloseHandle(from);
        const std::lock_guard lock(mutex);
        ended = true;
        arrived.notify_all();
    }
};

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) : state_(std::make_unique<State>()) {
    const std::wstring program = platform::path_from_utf8(arguments.at(0)).native();
    std::wstring command_line = L"\"" + program + L"\"";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        command_line += L" " + quoted(platform::path_from_utf8(arguments[i]).native());
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) {
        ::CloseHandle(out_read);
        ::CloseHandle(out_write);
        throw std::runtime_error("CreatePipe failed");
    }
    // Our ends stay ours: a child holding one would keep the pipe open.
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const BOOL started = start_process(program, command_line, TRUE, CREATE_NEW_PROCESS_GROUP, startup, process);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (!started) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
    }
    ::CloseHandle(process.hThread);
    state_->process = process.hProcess;
    state_->pid = process.dwProcessId;
    State& state = *state_;
    state_->out_reader =
        std::thread([&state, out_read] { state.read_into(out_read, state.out_text, state.out_ended); });
    state_->err_reader =
        std::thread([&state, err_read] { state.read_into(err_read, state.err_text, state.err_ended); });
}

RunningProgram::~RunningProgram() {
    if (!state_->reaped) {
        ::TerminateProcess(state_->process, 1);
        ::WaitForSingleObject(state_->process, INFINITE);
        ::CloseHandle(state_->process);
    }
    // The pipes close with the process, which ends both readers.
    state_->out_reader.join();
    state_->err_reader.join();
}

std::uint32_t RunningProgram::pid() const { return state_->pid; }

std::string RunningProgram::next_line(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    std::string::size_type end = std::string::npos;
    state_->arrived.wait_for(
        lock, limit, [&] { return (end = state_->out_text.find('\n')) != std::string::npos || state_->out_ended; });
    if (end == std::string::npos) return {};
    std::string line = state_->out_text.substr(0, end);
    state_->out_text.erase(0, end + 1);
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

std::string RunningProgram::errors(std::chrono::milliseconds limit) {
    std::this_thread::sleep_for(limit);
    const std::lock_guard lock(state_->mutex);
    return state_->err_text;
}

// The program has a process group of its own, so the event reaches it alone;
// it shares this process's console, without which no event is delivered.
bool RunningProgram::request_stop() {
    return !state_->reaped && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->pid);
}

void RunningProgram::end_abruptly() {
    if (!state_->reaped) ::TerminateProcess(state_->process, 1);
}

// Closing our handle is the counterpart of reaping: until then an ended
// program still counts as an existing process, and its id as a live owner of
// whatever it recorded.
int RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
    if (state_->reaped) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (::WaitForSingleObject(state_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(state_->process, &code);
    ::CloseHandle(state_->process);
    state_->reaped = true;
    // Under Wine the id stops naming the process a little after the last
    // handle is closed.
    for (;;) {
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, state_->pid);
        if (process == nullptr) break;
        ::CloseHandle(process);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return known ? static_cast<int>(code) : -1;
}

}  // namespace qov::testing
