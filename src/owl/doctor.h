#pragma once

#include "owl/outcomes.h"

#include <expected>
#include <string>
#include <vector>

namespace qov {

enum class CheckStatus { Pass, Warn, Fail };

const char* to_text(CheckStatus status);

struct CheckResult {
    std::string name;
    CheckStatus status = CheckStatus::Pass;
    std::string detail;
};

// The six checks in run order. Each may fail only where the home, the owlery
// or the status directory cannot be resolved.
using CheckRows = std::expected<std::vector<CheckResult>, std::string>;

CheckRows check_layout();
CheckRows check_environment();
CheckRows check_stale_perches(bool repair);
CheckRows check_registry(bool repair);
CheckRows check_wrapper_pids(bool repair);
CheckRows check_spools();

// Runs the six checks; with `repair` it also removes what it finds stale. The
// error is only a failure of the home, owlery or status directory.
std::expected<DoctorOutcome, std::string> doctor_result(bool repair);

}  // namespace qov
