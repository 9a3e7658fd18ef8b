// The terse report: a character per passed or ignored case, a line of its
// own per failed one.

#include "harness/report_format.h"
#include "harness/text_forms.h"

namespace qov::harness {

namespace {

// Characters on a line before the progress marker ends it.
constexpr std::size_t line_characters = 87;

class TerseFormat final : public ReportFormat {
public:
    TerseFormat(std::ostream& out, const FormatSettings& settings) : out_(out), settings_(settings) {}

    void run_started(std::size_t selected, std::optional<std::uint64_t> shuffle_seed) override {
        selected_ = selected;
        out_ << running_line(selected, shuffle_seed);
    }

    void case_started(const SelectedCase&) override {}

    void case_running_long(const TestCase& test, std::chrono::milliseconds notice_after) override {
        if (column_ != 0) end_line();
        out_ << long_running_line(test, notice_after);
    }

    void case_finished(const CaseResult& result) override {
        switch (result.verdict) {
            case Verdict::Passed: mark(".", Color::Green); break;
            case Verdict::Ignored: mark("i", Color::Yellow); break;
            case Verdict::Failed:
            case Verdict::TimeLimitExceeded:
                // A failure gets its own line so its name shows at once; a
                // partly filled line is ended with the marker first.
                if (column_ != 0) end_line();
                ++finished_;
                out_ << result.test->name << " --- " << colored("FAILED", Color::Red, settings_.color) << "\n";
                break;
        }
    }

    void run_finished(const RunTotals& totals) override {
        out_ << closing_sections(totals, settings_.show_output, settings_.color);
    }

private:
    void mark(std::string_view character, Color color) {
        out_ << colored(character, color, settings_.color);
        ++finished_;
        if (++column_ == line_characters) end_line();
    }

    void end_line() {
        out_ << " " << finished_ << "/" << selected_ << "\n";
        column_ = 0;
    }

    std::ostream& out_;
    FormatSettings settings_;
    std::size_t selected_ = 0;
    std::size_t finished_ = 0;
    std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<ReportFormat> make_terse_format(std::ostream& out, const FormatSettings& settings) {
    return std::make_unique<TerseFormat>(out, settings);
}

}  // namespace qov::harness
