// The default report: a "test NAME ... RESULT" line per case.

#include "harness/report_format.h"
#include "harness/text_forms.h"

namespace qov::harness {

namespace {

class PrettyFormat final : public ReportFormat {
public:
    PrettyFormat(std::ostream& out, const FormatSettings& settings) : out_(out), settings_(settings) {}

    void run_started(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) override {
        out_ << running_line(selected, shuffle_seed);
    }

    // With one worker the name goes out before the case runs, so a case that
    // hangs is visible; with several, lines would interleave, so each is
    // written whole when its case ends.
    void case_started(const SelectedCase& selected) override {
        if (!settings_.several_workers) out_ << name_part(*selected.test);
    }

    void case_running_long(const TestCase& test, std::chrono::milliseconds notice_after) override {
        if (settings_.several_workers) {
            out_ << long_running_line(test, notice_after);
            return;
        }
        // The case's line is open: end it, then open it again for the result.
        out_ << "\n" << long_running_line(test, notice_after) << name_part(test);
    }

    void case_finished(const CaseResult& result) override {
        if (settings_.several_workers) out_ << name_part(*result.test);
        out_ << result_word(result) << run_time(result) << "\n";
    }

    void run_finished(const RunTotals& totals) override {
        out_ << closing_sections(totals, settings_.show_output, settings_.color);
    }

private:
    static std::string name_part(const TestCase& test) { return "test " + std::string(test.name) + " ... "; }

    std::string result_word(const CaseResult& result) const {
        switch (result.verdict) {
            case Verdict::Passed: return colored("ok", Color::Green, settings_.color);
            case Verdict::Failed: return colored("FAILED", Color::Red, settings_.color);
            case Verdict::TimeLimitExceeded:
                return colored("FAILED (time limit exceeded)", Color::Red, settings_.color);
            case Verdict::Ignored:
                if (result.test->ignore_message.empty()) return colored("ignored", Color::Yellow, settings_.color);
                return colored("ignored, " + std::string(result.test->ignore_message), Color::Yellow, settings_.color);
        }
        return {};
    }

    std::string run_time(const CaseResult& result) const {
        if (!settings_.time || !result.run_time) return {};
        std::string text = std::string(" <").append(fixed_seconds(*result.run_time, 3)).append("s>");
        const auto& limits = settings_.time->limits_for(result.test->kind);
        if (*result.run_time >= limits.critical) return colored(text, Color::Red, settings_.color);
        if (*result.run_time >= limits.warn) return colored(text, Color::Yellow, settings_.color);
        return text;
    }

    std::ostream& out_;
    FormatSettings settings_;
};

}  // namespace

std::unique_ptr<ReportFormat> make_pretty_format(std::ostream& out, const FormatSettings& settings) {
    return std::make_unique<PrettyFormat>(out, settings);
}

}  // namespace qov::harness
