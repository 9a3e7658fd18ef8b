/*
 * Starts a child through CreateProcessW, pausing between attempts when the failure is one worth
 * repeating.
 */
#include "support/process_start_windows.h"

#include <chrono>
#include <thread>

namespace qov::testing {

BOOL start_process(const std::wstring& program, std::wstring& command_line, BOOL inherit_handles, DWORD flags,
                   STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit_handles, flags, nullptr,
                             nullptr, &startup, &process)) {
            return TRUE;
        }
        // Read straight after the failure, before another call can replace it.
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == attempts) {
            ::SetLastError(error);
            return FALSE;
        }
        // The pauses are 50, 100 and 150 ms; a fourth failure returns without one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
}

}  // namespace qov::testing
