/*
 * Adds finished cases up into RunTotals and builds the text blocks that the line-based reports
 * share. During a run, count is called once per result and files its output under successes,
 * failures or time failures. At the end closing_sections turns those lists and counters into the
 * final text, using result_section for each list. The functions return strings and leave the
 * writing to the format that calls them.
 */
#include "harness/report_format.h"

#include "harness/text_forms.h"

#include <algorithm>

namespace qov::harness {

// Updates only passed, failed, ignored and the three lists; run_cases fills in selected,
// filtered_out and run_time. The lists keep the output as a copy but the name as a view, so the
// test's name must outlive the totals.
void RunTotals::count(const CaseResult& result) {
    switch (result.verdict) {
        case Verdict::Passed:
            ++passed;
            successes.emplace_back(result.test->name, result.output);
            break;
        case Verdict::Failed:
            ++failed;
            // A case that failed without a failed check of its own says why
            // at the end of its block.
            failures.emplace_back(result.test->name,
                                  result.note.empty() ? result.output : result.output + "note: " + result.note);
            break;
        // Also raises failed, so one ordinary failure and one over the time limit give "2 failed",
        // though they are listed in separate sections.
        case Verdict::TimeLimitExceeded:
            ++failed;
            time_failures.emplace_back(result.test->name, result.output);
            break;
        case Verdict::Ignored: ++ignored; break;
    }
}

std::string running_line(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) {
    std::string line = "\nrunning " + counted(selected, "test");
    if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    return line + "\n";
}

std::string long_running_line(const TestCase& test, std::chrono::milliseconds notice_after) {
    // Whole seconds as a plain number (60), shorter limits with their fraction.
    std::string seconds = plain_seconds(notice_after);
    return "test " + std::string(test.name) + " has been running for over " + seconds + " seconds\n";
}

std::string result_section(std::string_view title,
                           const std::vector<std::pair<std::string_view, std::string>>& entries) {
    const std::string header = std::string("\n").append(title).append(":\n");
    std::string outputs;
    for (const auto& [name, output] : entries) {
        // A case without output gets no block but still appears among the names: if a wrote
        // nothing and b wrote text, there is one block for b, then the list a, b.
        if (output.empty()) continue;
        outputs += "---- " + std::string(name) + " stdout ----\n" + output + "\n";
    }
    std::string section = header;
    if (!outputs.empty()) section += "\n" + outputs;
    section += header;
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.first);
    // Only the names are sorted; the output blocks above keep completion order, which can vary
    // with several workers.
    std::ranges::sort(names);
    for (auto name : names) section += "    " + std::string(name) + "\n";
    return section;
}

std::string closing_sections(const RunTotals& totals, bool show_output, bool color) {
    std::string text;
    // Printed even when no case passed, in which case it is just the header twice; the failure
    // sections below are left out when their lists are empty.
    if (show_output) text += result_section("successes", totals.successes);
    const bool success = totals.failed == 0;
    if (!success) {
        if (!totals.failures.empty()) text += result_section("failures", totals.failures);
        if (!totals.time_failures.empty()) {
            text += result_section("failures (time limit exceeded)", totals.time_failures);
        }
    }
    text += "\ntest result: ";
    text += success ? colored("ok", Color::Green, color) : colored("FAILED", Color::Red, color);
    text += ". " + std::to_string(totals.passed) + " passed; " + std::to_string(totals.failed) + " failed; " +
            std::to_string(totals.ignored) + " ignored; " + std::to_string(totals.measured) + " measured; " +
            std::to_string(totals.filtered_out) + " filtered out; finished in " + fixed_seconds(totals.run_time, 2) +
            "s\n\n";
    return text;
}

}  // namespace qov::harness
