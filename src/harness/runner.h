#pragma once

// Runs the selected cases on worker threads, each case on a thread of its
// own, and tells an observer of every start, long run and end as it happens.

#include "harness/report_format.h"
#include "harness/selection.h"
#include "harness/time_limits.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>

namespace qov::harness {

struct RunSettings {
    std::size_t workers = 1;
    bool capture = true;
    bool run_cases = true;  // false: every case is reported ignored without running
    bool fail_fast = false;
    std::optional<TimeOptions> time;  // run times are reported only when set
    std::chrono::milliseconds long_running_notice = std::chrono::seconds(60);
};

// Called on the runner's thread with the output lock held. A false return
// means the report could not be written: no new case starts, and the ones
// running are waited for without being reported.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual bool case_started(const SelectedCase& selected) = 0;
    virtual bool case_running_long(const TestCase& test) = 0;
    virtual bool case_finished(const CaseResult& result) = 0;
};

// False when the observer reported a failed write.
bool run_selected(std::span<const SelectedCase> cases, const RunSettings& settings, RunObserver& observer,
                  std::ostream& out, std::ostream& err, std::mutex& output_lock);

}  // namespace qov::harness
