#include "common/liveness.h"

#include "common/home.h"
#include "common/perch_info.h"
#include "platform/platform.h"

namespace qov {

bool is_process_alive(std::uint32_t pid) { return platform::process_exists(pid); }

std::expected<bool, std::string> is_perch_online(std::string_view id) {
    // One resolution of the home serves both the marker and the record, so
    // they are looked for in the same perch.
    const auto perch = perch_dir(id);
    if (!perch) return std::unexpected(perch.error());
    return is_perch_directory_online(*perch);
}

bool is_perch_directory_online(const std::filesystem::path& perch) {
    // The marker comes first; the processes only refine it.
    if (!path_exists(perch / "ready")) return false;
    const auto pid = read_pid(perch);
    if (!pid) return true;  // no usable pid: trusted on the marker alone
    if (is_process_alive(*pid)) return true;
    const auto parent = read_parent_pid(perch);
    if (!parent) return false;
    return is_process_alive(*parent);
}

}  // namespace qov
