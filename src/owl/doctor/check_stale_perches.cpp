#include "owl/doctor.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/perch_info.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <cstdint>

namespace qov {

namespace fs = std::filesystem;

namespace {

bool is_alive(const fs::path& perch, const std::optional<std::uint32_t>& pid) {
    return pid && is_recorded_process_alive(perch, *pid);
}

// A missing pid counts like a dead one here, unlike the online test, which
// trusts `ready` alone when there is no numeric pid.
bool has_living_process(const fs::path& perch) {
    // One read of info.json serves both ids, so they come from one version
    // of the file.
    const auto info = read_info(perch);
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> parent;
    if (info) {
        if (const auto* number = std::get_if<std::uint32_t>(&info->pid)) pid = *number;
        parent = info->parent_pid;
    }
    const bool pid_alive = is_alive(perch, pid);
    const bool parent_alive = is_alive(perch, parent);
    return pid_alive || parent_alive;
}

}  // namespace

CheckRows check_stale_perches(const Layout& layout, bool repair) {
    auto owlery = layout.ensure_owlery();
    if (!owlery) return std::unexpected(std::move(owlery.error()));
    std::vector<CheckResult> rows;
    std::uint32_t active = 0;
    std::uint32_t stale = 0;
    const bool listed = platform::for_each_directory_entry(*owlery, [&](const fs::directory_entry& entry) {
        if (!platform::is_directory_entry(entry)) return;
        const fs::path& perch = entry.path();
        if (names_owlery_file(platform::path_to_utf8(perch.filename()))) return;
        // Stop keeps such a perch while messages wait, so it may stay for good.
        if (platform::path_exists(Layout::info_in(perch)) && !read_info(perch)) {
            rows.push_back(CheckResult{"perch:" + platform::path_to_utf8(perch.filename()), CheckStatus::Warn,
                                       "info.json cannot be read"});
        }
        // The perch is examined through its real directory; its name with
        // U+FFFD serves only as the row's label.
        const fs::path ready = Layout::ready_in(perch);
        if (!platform::path_exists(ready)) return;
        if (has_living_process(perch)) {
            ++active;
            return;
        }
        ++stale;
        std::string detail = "stale (pid + parent_pid dead)";
        if (repair) {
            platform::remove_single_file(ready);
            detail = "stale -- removed ready file";
        }
        rows.push_back(
            CheckResult{"perch:" + platform::path_to_utf8(perch.filename()), CheckStatus::Warn, std::move(detail)});
    });
    if (!listed) {
        return std::vector{CheckResult{"stale perches", CheckStatus::Warn, "could not read owlery directory"}};
    }
    // The summary stands whenever nothing is stale: rows about records that
    // cannot be read are not stale perches and must not hide it.
    if (stale == 0) {
        rows.push_back(CheckResult{"stale perches", CheckStatus::Pass, std::to_string(active) + " active, 0 stale"});
    }
    return rows;
}

}  // namespace qov
