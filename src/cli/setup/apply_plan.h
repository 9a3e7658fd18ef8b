#pragma once

// Carries a host's plan out: every file edit (its backup first, on the file's
// first change), then the host's own commands.

#include "cli/setup/setup_plan.h"
#include "platform/error.h"

namespace qov::cli {

// Stops at the first failure, whose error names the file or the command;
// what was done before it stays done.
Result<void> apply_plan(const HostPlan& plan);

}  // namespace qov::cli
