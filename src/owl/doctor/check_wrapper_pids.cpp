/*
 * Looks through the status directory for wrapper pid files and warns about each one whose process
 * is gone, deleting the file when repair is asked for. The names are collected first, then each
 * file is filtered by name, read, parsed and tested for a living process.
 */
#include "owl/doctor.h"

#include "common/liveness.h"
#include "owl/doctor/wrapper_pid.h"
#include "platform/files.h"
#include "platform/path_text.h"

#include <cstdint>

namespace qov {

namespace fs = std::filesystem;

CheckRows check_wrapper_pids(const Layout& layout, bool repair) {
    auto status = layout.ensure_status();
    if (!status) return std::unexpected(std::move(status.error()));
    // The whole listing first: repair removes files from this directory.
    std::vector<fs::path> entries;
    if (!platform::for_each_directory_entry(
            *status, [&](const fs::directory_entry& entry) { entries.push_back(entry.path()); })) {
        // A directory that cannot be listed adds no row, neither a pass nor a warning.
        return std::vector<CheckResult>{};
    }

    std::vector<CheckResult> rows;
    std::uint32_t alive = 0;
    for (const fs::path& entry : entries) {
        const std::string name = platform::path_to_utf8(entry.filename());
        if (!is_wrapper_pid_file_name(name)) continue;
        // The file is read and removed through its real path; the name with
        // U+FFFD is only for the row.
        const auto content = platform::read_regular_file(entry);
        if (!content) continue;
        const auto pid = parse_wrapper_pid(*content);
        // Files that cannot be read or parsed are left in place and uncounted, even under repair.
        if (!pid) continue;
        if (is_process_alive(*pid)) {
            ++alive;
            continue;
        }
        std::string detail = "dead pid " + std::to_string(*pid);
        if (repair) {
            platform::remove_single_file(entry);
            detail += " -- removed";
        }
        rows.push_back(CheckResult{"pid:" + name, CheckStatus::Warn, std::move(detail)});
    }
    // Rows exist here only for dead pids, so one of them is enough to suppress the summary.
    if (rows.empty()) {
        rows.push_back(
            CheckResult{"pid files", CheckStatus::Pass, std::to_string(alive) + " wrapper pid files, all alive"});
    }
    return rows;
}

}  // namespace qov
