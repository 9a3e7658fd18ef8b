// The junit report: one XML document on one line. The suite element carries
// the counts as attributes, so the cases are held until the run ends.

#include "harness/report_format.h"
#include "harness/text_forms.h"

namespace qov::harness {

namespace {

// Collects a finished element for each case and writes them all in run_finished. run_started must
// come first, since it writes the XML declaration; a run that stops before run_finished leaves
// only that declaration in the stream.
class JunitFormat final : public ReportFormat {
public:
    JunitFormat(std::ostream& out, const FormatSettings& settings) : out_(out), settings_(settings) {}

    void run_started(std::size_t, std::optional<std::uint64_t>) override {
        // No line feed follows, which keeps the document on one line.
        out_ << R"(<?xml version="1.0" encoding="UTF-8"?>)";
    }

    // An element needs the verdict and the time, so a case adds nothing until it has finished.
    void case_started(const SelectedCase&) override {}
    void case_running_long(const TestCase&, std::chrono::milliseconds) override {}

    // Elements stand in the order in which the cases are reported as finished.
    void case_finished(const CaseResult& result) override { cases_ += testcase(result); }

    void run_finished(const RunTotals& totals) override {
        // `cases_` goes in unescaped because it is already markup; testcase() has escaped the
        // texts inside it.
        out_ << "<testsuites>"
             << R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" << totals.failed
             << R"(" tests=")" << totals.selected << R"(" skipped=")" << totals.ignored << R"(" >)" << cases_
             << "<system-out/><system-err/></testsuite></testsuites>\n";
    }

private:
    std::string testcase(const CaseResult& result) const {
        // The time attribute is always present, so a missing run time is written as zero.
        const std::string opening = R"(<testcase classname="unknown" name=")" + xml_attribute(result.test->name) +
                                    R"(" time=")" +
                                    plain_seconds(result.run_time.value_or(std::chrono::nanoseconds{})) + "\"";
        // As a lambda it wraps the output only in the branches that call it.
        const auto system_out = [&] { return "<system-out>" + cdata(result.output) + "</system-out>"; };
        switch (result.verdict) {
            case Verdict::Passed:
                // A passed case becomes a self-closed element unless it has output and show_output
                // asks for it.
                if (result.output.empty() || !settings_.show_output) return opening + "/>";
                return opening + ">" + system_out() + "</testcase>";
            case Verdict::Failed: {
                std::string failure =
                    result.note.empty() ? std::string(R"(<failure type="assert"/>)")
                                        : R"(<failure message=")" + xml_attribute(result.note) + R"(" type="assert"/>)";
                // Output of a failed case is added whatever show_output says, after the failure
                // element.
                if (!result.output.empty()) failure += system_out();
                return opening + ">" + failure + "</testcase>";
            }
            case Verdict::TimeLimitExceeded: {
                std::string failure = R"(<failure type="timeout"/>)";
                if (!result.output.empty()) failure += system_out();
                return opening + ">" + failure + "</testcase>";
            }
            case Verdict::Ignored: return opening + "><skipped/></testcase>";
        }
        // Reached only by a value outside the verdicts above; the function must still return a
        // string.
        return {};
    }

    std::ostream& out_;
    FormatSettings settings_;
    std::string cases_;
};

}  // namespace

std::unique_ptr<ReportFormat> make_junit_format(std::ostream& out, const FormatSettings& settings) {
    return std::make_unique<JunitFormat>(out, settings);
}

}  // namespace qov::harness
