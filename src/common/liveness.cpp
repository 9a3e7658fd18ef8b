#include "common/liveness.h"

#include "common/perch_info.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/processes.h"

#include <chrono>

namespace qov {

namespace {

// The clocks of the file system and of the process table are read apart and
// rounded differently (Linux gives the boot time in whole seconds).
constexpr std::chrono::seconds start_tolerance{2};

// The processes refine the marker: no usable pid trusts the marker alone, a
// numeric one must be alive, or else its parent.
bool has_online_process(const std::filesystem::path& perch, const std::optional<InfoJson>& info) {
    if (!info) return true;
    const auto* pid = std::get_if<std::uint32_t>(&info->pid);
    if (pid == nullptr) return true;
    if (is_recorded_process_alive(perch, *pid)) return true;
    return info->parent_pid && is_recorded_process_alive(perch, *info->parent_pid);
}

}  // namespace

bool is_process_alive(std::uint32_t pid) { return platform::process_exists(pid); }

bool is_recorded_process_alive(const std::filesystem::path& perch, std::uint32_t pid) {
    if (!is_process_alive(pid)) return false;
    const auto started = platform::process_start_time(pid);
    const auto written = platform::last_write_time(Layout::info_in(perch));
    if (!started || !written) return true;
    const auto written_at = std::chrono::file_clock::to_sys(*written);
    return *started <= written_at + start_tolerance;
}

Result<bool> is_perch_online(std::string_view id) {
    // One resolution of the home serves both the marker and the record, so
    // they are looked for in the same perch.
    return with_resolved_layout([id](const Layout& layout) -> Result<bool> { return is_perch_online(layout, id); });
}

bool is_perch_online(const Layout& layout, std::string_view id) { return is_perch_directory_online(layout.perch(id)); }

bool is_perch_directory_online(const std::filesystem::path& perch) {
    // The marker comes first: without it the record is not read at all. One
    // reading then serves both pids, so they come from one version of the file.
    if (!platform::path_exists(Layout::ready_in(perch))) return false;
    return has_online_process(perch, read_info(perch));
}

bool is_perch_directory_online(const std::filesystem::path& perch, const std::optional<InfoJson>& info) {
    if (!platform::path_exists(Layout::ready_in(perch))) return false;
    return has_online_process(perch, info);
}

}  // namespace qov
