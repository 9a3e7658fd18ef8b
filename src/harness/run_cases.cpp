/*
 * Carries out a run from the selected cases to the exit status. run_cases settles the worker
 * count, the log file, the order of the cases and the report format, then hands the cases to
 * run_selected together with a ConsoleObserver. The observer passes each event to the format and
 * each result to the totals and the log, and its return value tells the runner whether writing
 * still works. Afterwards the closing report is written from the totals. Setup errors end the run
 * before a case has started.
 */
#include "harness/console.h"
#include "harness/number_text.h"
#include "harness/report_format.h"
#include "harness/runner.h"
#include "harness/text_forms.h"

#include "platform/files.h"
#include "platform/path_text.h"

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

namespace qov::harness {

namespace {

// --test-threads, else QOV_TEST_THREADS, else the processor count (1 when
// the system does not say). The error is the message for a bad variable.
std::expected<std::size_t, std::string> worker_count(const Options& options, const RunContext& context) {
    // No range check is needed here, since parse_options has already refused 0 and numbers too
    // large for std::size_t.
    if (options.test_threads) return *options.test_threads;
    if (const auto variable = context.environment("QOV_TEST_THREADS")) {
        const auto number = parse_unsigned(*variable);
        // The test for a missing number must come first, because the other two read it.
        if (!number || *number == 0 || *number > std::numeric_limits<std::size_t>::max()) {
            return std::unexpected("QOV_TEST_THREADS is `" + *variable + "`, should be a positive integer.");
        }
        return static_cast<std::size_t>(*number);
    }
    return context.processor_count == 0 ? 1 : context.processor_count;
}

// Colour needs a terminal that knows colours: never without TERM or with
// TERM=dumb. Automatic colouring also needs a terminal on standard output
// and a single worker, whose lines are not written from several places.
bool use_color(ColorChoice choice, std::size_t workers, const RunContext& context) {
    const auto term = context.environment("TERM");
    if (!term || term->empty() || *term == "dumb") return false;
    switch (choice) {
        case ColorChoice::Always: return true;
        case ColorChoice::Never: return false;
        case ColorChoice::Auto: return context.out_is_terminal && workers == 1;
    }
    return false;
}

std::unique_ptr<ReportFormat> make_format(OutputFormat format, std::ostream& out, const FormatSettings& settings) {
    switch (format) {
        case OutputFormat::Pretty: return make_pretty_format(out, settings);
        case OutputFormat::Terse: return make_terse_format(out, settings);
        case OutputFormat::Json: return make_json_format(out, settings);
        case OutputFormat::Junit: return make_junit_format(out, settings);
    }
    return make_pretty_format(out, settings);
}

// The reason comes before the name, so a failed case a::b with the note x is logged as "failed: x
// a::b". The run time is added only if one was recorded.
std::string log_line(const CaseResult& result) {
    std::string line;
    switch (result.verdict) {
        case Verdict::Passed: line = "ok"; break;
        case Verdict::Failed:
            line = "failed";
            if (!result.note.empty()) line.append(": ").append(result.note);
            break;
        case Verdict::TimeLimitExceeded: line = "failed (time limit exceeded)"; break;
        case Verdict::Ignored:
            line = "ignored";
            if (!result.test->ignore_message.empty()) line.append(": ").append(result.test->ignore_message);
            break;
    }
    line.append(" ").append(result.test->name);
    if (result.run_time) line.append(" <").append(fixed_seconds(*result.run_time, 3)).append("s>");
    return line + "\n";
}

// Feeds the events to the format, the totals and the log, and says after
// each whether everything could be written.
class ConsoleObserver final : public RunObserver {
public:
    // Keeps references and a plain pointer and owns none of them, so the format, totals and
    // streams must outlive the observer. A null log means that no log file was asked for.
    ConsoleObserver(ReportFormat& format, RunTotals& totals, std::ostream& out, std::ostream* log,
                    std::chrono::milliseconds notice_after)
        : format_(format), totals_(totals), out_(out), log_(log), notice_after_(notice_after) {}

    bool case_started(const SelectedCase& selected) override {
        format_.case_started(selected);
        return written();
    }

    bool case_running_long(const TestCase& test) override {
        format_.case_running_long(test, notice_after_);
        return written();
    }

    bool case_finished(const CaseResult& result) override {
        totals_.count(result);
        format_.case_finished(result);
        if (log_) {
            *log_ << log_line(result) << std::flush;
            // Remembered apart from the state of standard output, so that run_cases can tell which
            // of the two failed and name the log file in its message.
            if (!*log_) log_failed_ = true;
        }
        // written() stands first so that the report is flushed even after the log has failed.
        return written() && !log_failed_;
    }

    bool log_failed() const { return log_failed_; }

private:
    bool written() {
        // Without the flush, text could sit in the buffer and a full disk or closed pipe would go
        // unnoticed until later. A failed stream stays failed, so later calls also return false.
        out_.flush();
        return static_cast<bool>(out_);
    }

    ReportFormat& format_;
    RunTotals& totals_;
    std::ostream& out_;
    std::ostream* log_;
    std::chrono::milliseconds notice_after_;
    bool log_failed_ = false;
};

}  // namespace

// Takes the selection by value because shuffling reorders it. Returns 0 when no case failed, also
// when none was selected, and otherwise failure_status or what io_error returns.
int run_cases(Selection selection, const Options& options, const RunContext& context) {
    const auto workers = worker_count(options, context);
    if (!workers) {
        context.err << "error: " << workers.error() << "\n" << std::flush;
        return failure_status;
    }

    std::unique_ptr<std::ostream> log;
    if (options.logfile) {
        // Opened before the first output, so that a bad path ends the run before any case has had
        // an effect.
        log = platform::open_output_file(platform::path_from_utf8(*options.logfile));
        if (!*log) return io_error(context, "cannot create the log file " + *options.logfile);
    }

    std::optional<std::uint64_t> seed = options.shuffle_seed;
    // Without a given seed, the wall clock in milliseconds serves as one. It is passed to
    // run_started, where running_line can show it, so that the order can be requested again with
    // --shuffle-seed.
    if (!seed && options.shuffle) {
        seed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
    if (seed) shuffle_cases(selection.cases, *seed);

    const FormatSettings settings{use_color(options.color, *workers, context), *workers > 1, options.show_output,
                                  options.time};
    const auto format = make_format(options.format, context.out, settings);
    RunTotals totals;
    totals.selected = selection.cases.size();
    totals.filtered_out = selection.filtered_out;

    const auto start = std::chrono::steady_clock::now();
    std::mutex output_lock;
    {
        // The guard ends with this block: a std::mutex must not be locked twice by one thread, and
        // run_selected is given the same lock below.
        std::lock_guard guard(output_lock);
        format->run_started(selection.cases.size(), seed);
        context.out.flush();
        if (!context.out) return io_error(context);
    }

    ConsoleObserver observer(*format, totals, context.out, log.get(), context.long_running_notice);
    const RunSettings run_settings{*workers,          options.capture, options.run_cases,
                                   options.fail_fast, options.time,    context.long_running_notice};
    const bool written = run_selected(selection.cases, run_settings, observer, context.out, context.err, output_lock);
    // Checked before written, because a log failure also makes the observer return false and would
    // otherwise be reported as a general output error.
    if (observer.log_failed()) return io_error(context, "cannot write the log file " + options.logfile.value_or(""));
    if (!written) return io_error(context);

    // Must be set before run_finished, since closing_sections prints it. The time covers the
    // opening line and the cases, not the closing report.
    totals.run_time = std::chrono::steady_clock::now() - start;
    format->run_finished(totals);
    context.out.flush();
    if (!context.out) return io_error(context);
    // Cases over their time limit count as failed too, so they also change the exit status.
    return totals.failed == 0 ? 0 : failure_status;
}

}  // namespace qov::harness
