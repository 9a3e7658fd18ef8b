#include "owl/doctor.h"

#include "platform/files.h"
#include "platform/path_text.h"

namespace qov {

CheckRows check_layout(const Layout& layout) {
    // Any kind of entry counts: the check asks only whether the name exists,
    // and it creates nothing itself.
    std::string missing;
    for (const std::string_view name : Layout::expected_home_entries()) {
        if (platform::path_exists(layout.home() / platform::path_from_utf8(name))) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (missing.empty()) {
        return std::vector{CheckResult{"qov layout", CheckStatus::Pass,
                                       "all subdirectories present at " + platform::path_to_utf8(layout.home())}};
    }
    return std::vector{CheckResult{"qov layout", CheckStatus::Fail, "missing: " + missing}};
}

}  // namespace qov
