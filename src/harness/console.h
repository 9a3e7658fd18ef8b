#pragma once

// The two things a run can do after its command line is read: list the
// selected cases, or run them and report.

#include "harness/harness.h"
#include "harness/options.h"
#include "harness/selection.h"

#include <string>

namespace qov::harness {

constexpr int failure_status = 101;

int list_cases(const Selection& selection, const Options& options, const RunContext& context);
int run_cases(Selection selection, const Options& options, const RunContext& context);

// Writes "error: io error when listing tests: " and the reason (the
// context's own account of a failed standard output when `reason` is empty)
// and returns the failure status.
int io_error(const RunContext& context, std::string reason = {});

}  // namespace qov::harness
