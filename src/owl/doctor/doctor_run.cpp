#include "owl/doctor.h"

#include <optional>
#include <utility>
#include <vector>

namespace qov {

namespace {

// Appends the check's rows; false when the check ended the whole run.
bool gather(CheckRows rows, std::vector<CheckResult>& all, std::optional<Error>& failure) {
    if (!rows) {
        failure = std::move(rows.error());
        return false;
    }
    for (auto& row : *rows) all.push_back(std::move(row));
    return true;
}

}  // namespace

Result<DoctorOutcome> doctor_result(const Layout& layout, bool repair) {
    std::vector<CheckResult> rows;
    std::optional<Error> failure;
    // Layout runs first so that it sees the home before later checks create
    // the owlery and the status directory.
    const bool complete =
        gather(check_layout(layout), rows, failure) && gather(check_environment(), rows, failure) &&
        gather(check_stale_perches(layout, repair), rows, failure) &&
        gather(check_registry(layout, repair), rows, failure) &&
        gather(check_wrapper_pids(layout, repair), rows, failure) && gather(check_spools(layout), rows, failure) &&
        gather(check_session_cache(layout), rows, failure) && gather(check_bridge_outbox(layout), rows, failure);
    if (!complete && failure) return std::unexpected(std::move(*failure));

    DoctorOutcome outcome;
    outcome.checks.reserve(rows.size());
    for (auto& row : rows) {
        switch (row.status) {
            case CheckStatus::Pass: ++outcome.pass_count; break;
            case CheckStatus::Warn: ++outcome.warn_count; break;
            case CheckStatus::Fail: ++outcome.fail_count; break;
        }
        outcome.checks.push_back(DoctorCheck{std::move(row.name), to_text(row.status), std::move(row.detail)});
    }
    return outcome;
}

}  // namespace qov
