#include "owl/doctor.h"

#include <utility>

namespace qov {

namespace {

// Appends the check's rows; false when the check ended the whole run.
bool gather(CheckRows rows, std::vector<CheckResult>& all, std::string& failure) {
    if (!rows) {
        failure = std::move(rows.error());
        return false;
    }
    for (auto& row : *rows) all.push_back(std::move(row));
    return true;
}

}  // namespace

std::expected<DoctorOutcome, std::string> doctor_result(bool repair) {
    std::vector<CheckResult> rows;
    std::string failure;
    // Layout runs first so that it sees the home before later checks create
    // the owlery and the status directory.
    const bool complete = gather(check_layout(), rows, failure) && gather(check_environment(), rows, failure) &&
                          gather(check_stale_perches(repair), rows, failure) &&
                          gather(check_registry(repair), rows, failure) &&
                          gather(check_wrapper_pids(repair), rows, failure) && gather(check_spools(), rows, failure);
    if (!complete) return std::unexpected(std::move(failure));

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
