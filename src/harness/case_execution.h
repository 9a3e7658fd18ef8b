#pragma once

// One case, start to end, on the calling thread: its output routed to its
// own sink, a failed check or an escaping exception turned into a failure.

#include "harness/harness.h"
#include "harness/report_format.h"

#include <atomic>
#include <mutex>
#include <ostream>

namespace qov::harness {

struct CaseSurroundings {
    bool capture = true;
    std::ostream& out;  // where uncaptured output goes
    std::ostream& err;  // where failure messages go when output is not captured
    std::mutex& output_lock;
    std::atomic<bool>& hint_given;  // the detail hint is written once per run
};

// The verdict is Passed or Failed; time limits are judged by the caller.
// `run_time` is always set.
CaseResult execute_case(const TestCase& test, const CaseSurroundings& surroundings);

}  // namespace qov::harness
