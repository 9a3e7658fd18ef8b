/*
 * Reports in a single row whether the OWL and LIVE environment variables are set: a pass needs
 * both, and otherwise a warning names the absent ones.
 */
#include "owl/doctor.h"

#include "platform/environment.h"

namespace qov {

CheckRows check_environment() {
    // An empty value counts as set; the values themselves are never shown.
    const bool owl_set = platform::environment_variable("OWL").has_value();
    const bool live_set = platform::environment_variable("LIVE").has_value();
    if (owl_set && live_set) {
        return std::vector{CheckResult{"env vars", CheckStatus::Pass, "$OWL and $LIVE both set"}};
    }
    std::string missing;
    if (!owl_set) missing += "$OWL";
    // The separator depends on what stands there already: with both unset the text becomes "$OWL,
    // $LIVE".
    if (!live_set) missing += missing.empty() ? "$LIVE" : ", $LIVE";
    return std::vector{CheckResult{"env vars", CheckStatus::Warn,
                                   "missing: " + missing + " (restart Claude Code to re-run the SessionStart hook)"}};
}

}  // namespace qov
