#include "platform/process_state.h"

#include <windows.h>

namespace qov::platform {

bool process_is_running(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    // An ended process stays open while any handle to it is held; it is
    // signalled from its end on.
    const DWORD state = ::WaitForSingleObject(process, 0);
    ::CloseHandle(process);
    return state == WAIT_TIMEOUT;
}

}  // namespace qov::platform
