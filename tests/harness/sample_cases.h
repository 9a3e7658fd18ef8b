#pragma once

// Case functions the report tests share: quiet, noisy, failing, throwing and
// slow ones, and a small mixed table of them.

#include "harness/harness.h"

#include <span>
#include <string>
#include <string_view>

namespace qov::harness::testing {

void passes();
void writes_and_passes();  // writes "all is well\n"
void fails_a_check();      // writes "looking\n", then fails "found" at the sample site
void throws();             // throws std::runtime_error("broken pipe dream")
void fails_slowly();       // sleeps 300 ms, then fails "late" at the sample site
void passes_slowly();      // sleeps 300 ms

// "FILE:LINE:COLUMN" of the sample cases' failed checks.
std::string sample_site();

// The hint line written after the first failure of a run.
std::string hint_for(std::string_view name);

// gamma_throws, alpha_passes, beta_fails (unsorted on purpose).
std::span<const TestCase> mixed_table();

// How a report of the whole mixed table on one worker ends, the same in the
// pretty and the terse format: the failure blocks in name order, the list of
// failures and the result line, its time as without_times() writes it.
std::string mixed_table_report_ending();

}  // namespace qov::harness::testing
