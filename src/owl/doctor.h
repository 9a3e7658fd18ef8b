#pragma once

#include "common/layout.h"
#include "owl/upkeep_outcomes.h"
#include "platform/error.h"

#include <string>
#include <vector>

namespace qov {

// A row's status stays this enumeration until the outcome is written out.
enum class CheckStatus { Pass, Warn, Fail };

const char* to_text(CheckStatus status);

struct CheckResult {
    std::string name;
    CheckStatus status = CheckStatus::Pass;
    std::string detail;
};

// The six checks in run order, each on the layout the run resolved. The
// layout's owlery and status directory need not exist: a check that needs one
// creates it. Each may fail only where that directory cannot be created.
using CheckRows = Result<std::vector<CheckResult>>;

CheckRows check_layout(const Layout& layout);
CheckRows check_environment();
CheckRows check_stale_perches(const Layout& layout, bool repair);
CheckRows check_registry(const Layout& layout, bool repair);
CheckRows check_wrapper_pids(const Layout& layout, bool repair);
CheckRows check_spools(const Layout& layout);
// Beside the six, each a row only when it finds something: the session
// cache's lines that are not valid UTF-8, and the messages the bridge set
// aside because its server refused them for good.
CheckRows check_session_cache(const Layout& layout);
CheckRows check_bridge_outbox(const Layout& layout);

// Runs the six checks on a layout whose home exists (resolve the home alone,
// Layout::resolve_home, so that the layout check sees it before later checks
// create the owlery and the status directory); with `repair` it also removes
// what it finds stale. The error is only a failure of the owlery or status
// directory.
Result<DoctorOutcome> doctor_result(const Layout& layout, bool repair);

}  // namespace qov
