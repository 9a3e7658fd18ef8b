// The json report: one object per line, with a space inside the braces and
// after every colon and comma, for tools that read the run as it happens.

#include "harness/report_format.h"
#include "harness/text_forms.h"

namespace qov::harness {

namespace {

// Not named `quoted`: for a std::string argument, argument-dependent lookup
// would prefer std::quoted wherever <iomanip> is visible, which escapes
// neither line feeds nor control characters.
std::string json_string(std::string_view text) {
    // json_escaped() supplies only the inside of the string, so both quotes are added here.
    std::string quoted_text(1, '"');
    quoted_text.append(json_escaped(text)).push_back('"');
    return quoted_text;
}

// Writes each event as it arrives and keeps nothing between calls, so every object is complete on
// its own. Names, output and messages go through json_string; the fixed words are written as they
// stand. Nothing is flushed here, so that is left to the stream's owner.
class JsonFormat final : public ReportFormat {
public:
    JsonFormat(std::ostream& out, const FormatSettings& settings) : out_(out), settings_(settings) {}

    void run_started(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) override {
        out_ << R"({ "type": "suite", "event": "started", "test_count": )" << selected;
        // Without a seed the key is left out, not written as null.
        if (shuffle_seed) out_ << R"(, "shuffle_seed": )" << *shuffle_seed;
        out_ << " }\n";
    }

    void case_started(const SelectedCase& selected) override {
        out_ << R"({ "type": "test", "event": "started", "name": )" << json_string(selected.test->name) << " }\n";
    }

    // Here "timeout" means only that the case has been running for long. A case that exceeded its
    // time limit is marked by the "reason" key in case_finished.
    void case_running_long(const TestCase& test, std::chrono::milliseconds) override {
        out_ << R"({ "type": "test", "event": "timeout", "name": )" << json_string(test.name) << " }\n";
    }

    void case_finished(const CaseResult& result) override {
        // TimeLimitExceeded also becomes "failed", and the "reason" key below tells the two apart.
        const char* event = result.verdict == Verdict::Passed    ? "ok"
                            : result.verdict == Verdict::Ignored ? "ignored"
                                                                 : "failed";
        out_ << R"({ "type": "test", "name": )" << json_string(result.test->name) << R"(, "event": ")" << event << "\"";
        if (result.run_time) out_ << R"(, "exec_time": )" << plain_seconds(*result.run_time);
        // A passed case shows its output only with show_output; with the other verdicts it is
        // written whenever there is some.
        const bool show = settings_.show_output || result.verdict != Verdict::Passed;
        if (show && !result.output.empty()) out_ << R"(, "stdout": )" << json_string(result.output);
        if (result.verdict == Verdict::TimeLimitExceeded) out_ << R"(, "reason": "time limit exceeded")";
        // The verdict cannot be both Failed and Ignored, so an object holds at most one "message"
        // key.
        if (result.verdict == Verdict::Failed && !result.note.empty()) {
            out_ << R"(, "message": )" << json_string(result.note);
        }
        if (result.verdict == Verdict::Ignored && !result.test->ignore_message.empty()) {
            out_ << R"(, "message": )" << json_string(result.test->ignore_message);
        }
        out_ << " }\n";
    }

    void run_finished(const RunTotals& totals) override {
        // The event depends on the failed count alone, so a run in which no case ran still ends as
        // "ok".
        out_ << R"({ "type": "suite", "event": ")" << (totals.failed == 0 ? "ok" : "failed") << R"(", "passed": )"
             << totals.passed << R"(, "failed": )" << totals.failed << R"(, "ignored": )" << totals.ignored
             << R"(, "measured": )" << totals.measured << R"(, "filtered_out": )" << totals.filtered_out
             << R"(, "exec_time": )" << plain_seconds(totals.run_time) << " }\n";
    }

private:
    // Held by reference, so the stream must outlive this object, while the settings are a copy.
    std::ostream& out_;
    FormatSettings settings_;
};

}  // namespace

std::unique_ptr<ReportFormat> make_json_format(std::ostream& out, const FormatSettings& settings) {
    return std::make_unique<JsonFormat>(out, settings);
}

}  // namespace qov::harness
