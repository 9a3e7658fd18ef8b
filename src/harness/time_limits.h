#pragma once

// Run-time limits of the experimental timing options. Each kind of case has a
// warning and a critical limit; a case's time is shown in yellow from the
// first and in red from the second, and with ensure-time the second fails a
// passing case.

#include "harness/harness.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qov::harness {

using Environment = std::function<std::optional<std::string>(std::string_view name)>;

struct TimeLimits {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeOptions {
    bool fail_on_excess = false;
    TimeLimits unit;
    TimeLimits integration;

    const TimeLimits& limits_for(CaseKind kind) const { return kind == CaseKind::Unit ? unit : integration; }
};

// Limits from QOV_TEST_TIME_UNIT and QOV_TEST_TIME_INTEGRATION
// ("WARN_MS,CRITICAL_MS"), defaults 50,100 and 500,1000. The error names the
// variable and its value.
std::expected<TimeOptions, std::string> time_options_from(const Environment& environment, bool fail_on_excess);

}  // namespace qov::harness
