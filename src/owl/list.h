#pragma once

#include "common/layout.h"
#include "owl/owl_outcomes.h"
#include "platform/error.h"

namespace qov {

// Lists the owls that have a perch in the layout's owlery. The error is a
// system clock before the Unix epoch; everything inside a perch only changes
// its row.
Result<ListOutcome> list_result(const Layout& layout, bool online_only, bool live_only, bool include_psyches);

}  // namespace qov
