#pragma once

// What the command line (with the environment's defaults) asks the harness
// to do.

#include "harness/time_limits.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qov::harness {

enum class OutputFormat { Pretty, Terse, Json, Junit };
enum class ColorChoice { Auto, Always, Never };
enum class IgnoredCases { Skip, Include, Only };

struct Options {
    bool list = false;
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact = false;
    IgnoredCases ignored = IgnoredCases::Skip;
    bool run_cases = true;  // false with --bench alone: every case is reported ignored
    bool capture = true;
    std::optional<std::size_t> test_threads;
    std::optional<std::string> logfile;
    OutputFormat format = OutputFormat::Pretty;
    ColorChoice color = ColorChoice::Auto;
    bool show_output = false;
    std::optional<TimeOptions> time;  // set by report-time or ensure-time
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    bool fail_fast = false;
    bool force_run_in_process = false;
    bool exclude_expected_failures = false;
};

struct HelpRequest {};

using Command = std::variant<HelpRequest, Options>;

// `words` excludes the program path. The error is the message without the
// "error: " prefix.
std::expected<Command, std::string> parse_options(std::span<const std::string> words, const Environment& environment);

}  // namespace qov::harness
