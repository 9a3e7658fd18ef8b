#include "owl/doctor.h"

#include "common/home.h"
#include "platform/platform.h"

#include <array>

namespace qov {

CheckRows check_layout() {
    auto home = home_dir();
    if (!home) return std::unexpected(std::move(home.error()));

    // Any kind of entry counts: the check asks only whether the name exists,
    // and it creates nothing itself.
    static constexpr std::array names{"owlery", "psyches/tracked", "pulses", "status", "logs_latest"};
    std::string missing;
    for (const char* name : names) {
        if (path_exists(*home / platform::path_from_utf8(name))) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (missing.empty()) {
        return std::vector{CheckResult{"qov layout", CheckStatus::Pass,
                                       "all subdirectories present at " + platform::path_to_utf8(*home)}};
    }
    return std::vector{CheckResult{"qov layout", CheckStatus::Fail, "missing: " + missing}};
}

}  // namespace qov
