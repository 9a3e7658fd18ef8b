/*
 * The stop and doctor outcomes become compact JSON here: each to_json copies the outcome's fields
 * into a Json object and hands it to dump_json, whose result is returned as it is.
 */
#include "owl/upkeep_outcomes.h"

#include "owl/json_text.h"

namespace qov {

const char* to_text(StopMode mode) {
    switch (mode) {
        case StopMode::Single: return "single";
        case StopMode::All: return "all";
    }
    // Reached only for a value outside the enumerators; the switch covers both.
    return "";
}

JsonResult to_json(const StopOutcome& outcome) {
    return dump_json(Json{{"stopped", outcome.stopped}, {"mode", to_text(outcome.mode)}});
}

JsonResult to_json(const DoctorOutcome& outcome) {
    Json checks = Json::array();
    for (const auto& check : outcome.checks) {
        checks.push_back(Json{{"name", check.name}, {"status", check.status}, {"detail", check.detail}});
    }
    return dump_json(Json{{"checks", std::move(checks)},
                          {"pass_count", outcome.pass_count},
                          {"warn_count", outcome.warn_count},
                          {"fail_count", outcome.fail_count}});
}

}  // namespace qov
