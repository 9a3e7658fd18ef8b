#include "owl/doctor.h"

#include "common/home.h"
#include "common/spool.h"
#include "owl/doctor/spool_capacity.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace qov {

namespace fs = std::filesystem;

CheckRows check_spools(const Layout& layout) {
    auto owlery = layout.ensure_owlery();
    if (!owlery) return std::unexpected(std::move(owlery.error()));
    std::vector<CheckResult> rows;
    const bool listed = platform::for_each_directory_entry(*owlery, [&](const fs::directory_entry& entry) {
        if (!platform::is_directory_entry(entry)) return;
        const fs::path& perch = entry.path();
        // The spool is opened through the directory's real name; a name
        // that cannot be passed exactly is left out like an unmeasurable
        // spool, rather than creating a perch under another name.
        const auto id = platform::exact_path_text(perch.filename());
        if (!id || names_owlery_file(*id)) return;
        const auto stats = spool_stats(layout, *id);
        if (!stats || !is_over_spool_limits(*stats)) return;
        rows.push_back(CheckResult{"spool:" + platform::path_to_utf8(perch.filename()), CheckStatus::Warn,
                                   spool_warning_detail(*stats)});
    });
    if (!listed) return std::vector<CheckResult>{};
    if (rows.empty()) rows.push_back(CheckResult{"spool capacity", CheckStatus::Pass, "all spools within limits"});
    return rows;
}

}  // namespace qov
