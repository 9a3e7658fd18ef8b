#pragma once

#include "common/layout.h"
#include "owl/owl_outcomes.h"
#include "platform/error.h"

#include <expected>
#include <string>

namespace qov {

// Lists the owls that have a perch. The error is a failure of the home or
// owlery, or a system clock before the Unix epoch; everything inside a perch
// only changes its row.
std::expected<ListOutcome, std::string> list_result(bool online_only, bool live_only, bool include_psyches);

// The same in the layout's owlery.
Result<ListOutcome> list_result(const Layout& layout, bool online_only, bool live_only, bool include_psyches);

}  // namespace qov
