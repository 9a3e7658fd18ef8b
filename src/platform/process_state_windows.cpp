#include "platform/process_state.h"

#include <windows.h>

namespace qov::platform {

bool process_is_running(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    // An ended process stays open while any handle to it is held; its exit
    // code tells it apart. (A wait on the handle would need SYNCHRONIZE, which
    // this handle lacks: the wait fails and every process looked ended.) A
    // process that cannot be asked exists, so it counts as running.
    DWORD code = 0;
    const bool asked = ::GetExitCodeProcess(process, &code) != 0;
    ::CloseHandle(process);
    return !asked || code == STILL_ACTIVE;
}

}  // namespace qov::platform
