#include "platform/process_state.h"

#include "platform/files.h"
#include "platform/processes.h"

#include <string>

namespace qov::platform {

bool process_is_running(std::uint32_t pid) {
    if (!process_exists(pid)) return false;
#ifdef __linux__
    // The state is the first field after the program's name, which is in
    // parentheses and may hold spaces and parentheses itself: "Z" for a
    // zombie, "X" for one being reaped.
    const auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return process_exists(pid);
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return true;
    const char state = (*stat)[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
#else
    return true;
#endif
}

}  // namespace qov::platform
