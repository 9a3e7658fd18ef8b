#include "common/liveness.h"

#include "common/perch_info.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace qov {

namespace {

// The processes refine the marker: no usable pid trusts the marker alone, a
// numeric one must be alive, or else its parent.
bool has_online_process(const std::optional<InfoJson>& info) {
    if (!info) return true;
    const auto* pid = std::get_if<std::uint32_t>(&info->pid);
    if (pid == nullptr) return true;
    if (is_process_alive(*pid)) return true;
    return info->parent_pid && is_process_alive(*info->parent_pid);
}

}  // namespace

bool is_process_alive(std::uint32_t pid) { return platform::process_exists(pid); }

std::expected<bool, std::string> is_perch_online(std::string_view id) {
    // One resolution of the home serves both the marker and the record, so
    // they are looked for in the same perch.
    const auto layout = Layout::resolve();
    if (!layout) return std::unexpected(layout.error().text());
    return is_perch_online(*layout, id);
}

bool is_perch_online(const Layout& layout, std::string_view id) { return is_perch_directory_online(layout.perch(id)); }

bool is_perch_directory_online(const std::filesystem::path& perch) {
    // The marker comes first: without it the record is not read at all. One
    // reading then serves both pids, so they come from one version of the file.
    if (!platform::path_exists(Layout::ready_in(perch))) return false;
    return has_online_process(read_info(perch));
}

bool is_perch_directory_online(const std::filesystem::path& perch, const std::optional<InfoJson>& info) {
    if (!platform::path_exists(Layout::ready_in(perch))) return false;
    return has_online_process(info);
}

}  // namespace qov
