#pragma once

#include "owl/outcomes.h"

#include <expected>
#include <string>

namespace qov {

// Lists the owls that have a perch. The error is only a failure of the home or
// owlery; everything inside a perch only changes its row. May throw
// ClockBeforeEpoch.
std::expected<ListOutcome, std::string> list_result(bool online_only, bool live_only, bool include_psyches);

}  // namespace qov
