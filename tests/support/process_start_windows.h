#pragma once

// How the Windows test helpers start a child process.

#include <windows.h>

#include <string>

namespace qov::testing {

// CreateProcessW as the helpers call it, tried again a few times when it fails
// with ERROR_INTERNAL_ERROR: Wine reports that when the new process died while
// starting, before any of its own code ran, which it does now and then on a
// loaded machine. Nothing of the child has run then, so starting it again is
// safe. Any other failure is returned at once, with GetLastError set.
BOOL start_process(const std::wstring& program, std::wstring& command_line, BOOL inherit_handles, DWORD flags,
                   STARTUPINFOW& startup, PROCESS_INFORMATION& process);

}  // namespace qov::testing
