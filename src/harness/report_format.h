#pragma once

// A report format: told of each event of a run as it happens, it writes its
// own form of the report to one stream. The caller serializes the calls.

#include "harness/harness.h"
#include "harness/selection.h"
#include "harness/time_limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qov::harness {

enum class Verdict { Passed, Failed, TimeLimitExceeded, Ignored };

struct CaseResult {
    const TestCase* test = nullptr;
    Verdict verdict = Verdict::Passed;
    std::string note;  // why a case failed without a failed check of its own, else empty
    std::optional<std::chrono::nanoseconds> run_time;  // only when run times are reported
    std::string output;                                // what the case wrote while captured
};

struct RunTotals {
    std::size_t selected = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    // Name and captured output, in completion order.
    std::vector<std::pair<std::string_view, std::string>> successes;
    std::vector<std::pair<std::string_view, std::string>> failures;
    std::vector<std::pair<std::string_view, std::string>> time_failures;
    std::chrono::nanoseconds run_time{};

    void count(const CaseResult& result);
};

class ReportFormat {
public:
    virtual ~ReportFormat() = default;
    virtual void run_started(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void case_started(const SelectedCase& selected) = 0;
    virtual void case_running_long(const TestCase& test, std::chrono::milliseconds notice_after) = 0;
    virtual void case_finished(const CaseResult& result) = 0;
    virtual void run_finished(const RunTotals& totals) = 0;
};

struct FormatSettings {
    bool color = false;
    bool several_workers = false;
    bool show_output = false;
    std::optional<TimeOptions> time;
};

std::unique_ptr<ReportFormat> make_pretty_format(std::ostream& out, const FormatSettings& settings);
std::unique_ptr<ReportFormat> make_terse_format(std::ostream& out, const FormatSettings& settings);
std::unique_ptr<ReportFormat> make_json_format(std::ostream& out, const FormatSettings& settings);
std::unique_ptr<ReportFormat> make_junit_format(std::ostream& out, const FormatSettings& settings);

// Pieces the pretty and terse formats share.
std::string running_line(std::size_t selected, std::optional<std::uint64_t> shuffle_seed);
std::string long_running_line(const TestCase& test, std::chrono::milliseconds notice_after);
// "successes" or "failures" blocks: the header, each non-empty output under
// "---- NAME stdout ----", the header again and the names sorted.
std::string result_section(std::string_view title,
                           const std::vector<std::pair<std::string_view, std::string>>& entries);
// The closing sections and the "test result:" line, then an empty line.
std::string closing_sections(const RunTotals& totals, bool show_output, bool color);

}  // namespace qov::harness
