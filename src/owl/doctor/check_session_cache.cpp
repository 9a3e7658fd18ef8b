#include "owl/doctor.h"

#include "owl/session_cache.h"
#include "platform/files.h"

namespace qov {

CheckRows check_session_cache(const Layout& layout) {
    // A row only when something is wrong: most homes have nothing to say here.
    const auto text = platform::read_regular_file(layout.session_cache());
    if (!text) return std::vector<CheckResult>{};
    const std::size_t broken = session_cache_broken_lines(*text);
    if (broken == 0) return std::vector<CheckResult>{};
    return std::vector{CheckResult{
        "session cache", CheckStatus::Warn,
        std::to_string(broken) + (broken == 1 ? " line" : " lines") +
            " of .session-cache not valid UTF-8: skipped, and dropped when the hooks next record a session"}};
}

}  // namespace qov
