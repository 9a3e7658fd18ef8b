// Windows counterpart of processes.cpp: children are instances of the test
// sleeper, which is built next to the test executables.

#include "support/processes.h"

#include "support/process_start_windows.h"
#include "support/program_run.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace qov::testing {

namespace {

// Starts the sleeper for `seconds`; the caller owns the returned handles.
PROCESS_INFORMATION start_sleeper(const wchar_t* seconds) {
    const std::wstring program = program_beside_tests("qov_sleeper").native();
    std::wstring command_line = L"\"" + program + L"\" " + seconds;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!start_process(program, command_line, FALSE, DETACHED_PROCESS, startup, process)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    return process;
}

// Once a process has ended and its last handle is closed, its id stops naming
// it; under Wine that happens a little later, so wait for it (bounded).
bool wait_until_gone(DWORD pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return true;
        ::CloseHandle(process);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ChildProcess::ChildProcess() {
    const PROCESS_INFORMATION process = start_sleeper(L"600");
    pid_ = process.dwProcessId;
    handle_ = process.hProcess;
}

ChildProcess::~ChildProcess() {
    if (reaped_) return;
    const auto process = static_cast<HANDLE>(handle_);
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
}

// Closing our handle is the counterpart of reaping: until then an ended child
// still counts as an existing process, as an unreaped one does on POSIX.
bool ChildProcess::wait_for_exit(int milliseconds) {
    if (reaped_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const auto process = static_cast<HANDLE>(handle_);
    if (::WaitForSingleObject(process, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) return false;
    ::CloseHandle(process);
    reaped_ = true;
    return wait_until_gone(pid_, deadline);
}

std::uint32_t dead_pid() {
    const PROCESS_INFORMATION process = start_sleeper(L"0");
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    if (!wait_until_gone(process.dwProcessId, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        throw std::runtime_error("an ended child still counts as a process");
    }
    return process.dwProcessId;
}

}  // namespace qov::testing
