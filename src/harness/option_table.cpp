/*
 * Holds the rows that tie an Option value to its spellings, its argument and its usage text, and
 * hands them out as a read-only span. parse_options passes that span to parse_command_line and
 * afterwards asks about options by value. Two small builders cover the common row shapes, and rows
 * that need a second name or repetition are written out in full. A compile-time check keeps the
 * rows and the enumeration in step.
 */
#include "harness/option_table.h"

#include <array>

namespace qov::harness {

namespace {

// Builds the row of an option without an argument. The empty fourth value means no second long
// name, and a short_name of 0 means no one-letter form. An option with a second name, such as
// no-capture, needs a full OptionSpec instead.
constexpr OptionSpec flag(Option option, std::string_view long_name, char short_name, std::string_view description) {
    return OptionSpec{option, long_name, short_name, {}, false, false, {}, description};
}

// Differs from flag in the first bool, which marks an argument, and in naming that argument for
// the usage text. The second bool stays false; skip, which may be repeated, sets it and so is
// written out in full.
constexpr OptionSpec with_argument(Option option, std::string_view long_name, char short_name,
                                   std::string_view argument_name, std::string_view description) {
    return OptionSpec{option, long_name, short_name, {}, true, false, argument_name, description};
}

// The array's size is deduced from the rows, so adding one needs no count here. The -Z row has an
// empty long name and is known by its letter alone.
constexpr std::array options{
    flag(Option::IncludeIgnored, "include-ignored", 0, "Run ignored cases as well as the others"),
    flag(Option::Ignored, "ignored", 0, "Run only the ignored cases"),
    flag(Option::Test, "test", 0, "Run cases, not benchmarks (the default)"),
    flag(Option::Bench, "bench", 0,
         "Run benchmarks instead of cases; there are none, so every case is reported as ignored"),
    flag(Option::List, "list", 0, "List the selected cases instead of running them"),
    flag(Option::Help, "help", 'h', "Print this text and stop"),
    with_argument(Option::Logfile, "logfile", 0, "PATH",
                  "Also write a log of the results to the file PATH (deprecated)"),
    OptionSpec{Option::NoCapture,
               "no-capture",
               0,
               "nocapture",
               false,
               false,
               {},
               "Do not capture the cases' output; print it as it is written (--nocapture is the older name)"},
    with_argument(Option::TestThreads, "test-threads", 0, "n_threads",
                  "Number of worker threads, a number greater than 0"),
    OptionSpec{Option::Skip,
               "skip",
               0,
               {},
               true,
               true,
               "FILTER",
               "Leave out the cases whose names contain FILTER; may be given several times"},
    flag(Option::Quiet, "quiet", 'q', "Report in the terse format"),
    flag(Option::Exact, "exact", 0, "Filters and skips must equal the whole case name instead of a part of it"),
    with_argument(Option::Color, "color", 0, "auto|always|never",
                  "Colour the report: auto (the default) colours when standard output is a terminal and "
                  "one worker runs; always; never"),
    with_argument(Option::Format, "format", 0, "pretty|terse|json|junit",
                  "Report format: pretty (the default), terse (one character per case), json (one object per "
                  "line, experimental), junit (one XML document, experimental)"),
    flag(Option::ShowOutput, "show-output", 0, "Also print the captured output of passed cases"),
    with_argument(Option::UnstableOptions, "", 'Z', "unstable-options",
                  "Enable the experimental options; accepted only when QOV_TEST_UNSTABLE=1"),
    flag(Option::ReportTime, "report-time", 0,
         "Experimental: show each case's run time; QOV_TEST_TIME_UNIT and QOV_TEST_TIME_INTEGRATION set the "
         "warning and critical limits as WARN_MS,CRITICAL_MS (defaults 50,100 and 500,1000)"),
    flag(Option::EnsureTime, "ensure-time", 0,
         "Experimental: fail a passing case whose run time reaches its critical limit"),
    flag(Option::Shuffle, "shuffle", 0,
         "Experimental: run the cases in random order (also when QOV_TEST_SHUFFLE is not \"0\")"),
    with_argument(Option::ShuffleSeed, "shuffle-seed", 0, "SEED",
                  "Experimental: random order from SEED, a number (default from QOV_TEST_SHUFFLE_SEED)"),
    flag(Option::FailFast, "fail-fast", 0, "Experimental: start no new case after the first failure"),
    flag(Option::ForceRunInProcess, "force-run-in-process", 0,
         "Experimental: run every case inside this process (this harness always does)"),
    OptionSpec{Option::ExcludeShouldFail,
               "exclude-should-fail",
               0,
               "exclude-should-panic",
               false,
               false,
               {},
               "Experimental: leave out the cases declared to expect failure (--exclude-should-panic is the "
               "standard runner's name)"},
};

// Each option is in the table exactly once, so that a look-up by its value
// can neither miss nor find the wrong row.
constexpr bool each_option_once() {
    // Taken from the last enumerator: ExcludeShouldFail has the value 22, so 23 options are
    // expected. A new option belongs before it; one added after it without a row would not be
    // noticed here.
    constexpr int count = static_cast<int>(Option::ExcludeShouldFail) + 1;
    for (int value = 0; value < count; ++value) {
        int rows = 0;
        for (const OptionSpec& row : options) {
            if (static_cast<int>(row.option) == value) ++rows;
        }
        if (rows != 1) return false;
    }
    // The loop looks just at values from 0 to count - 1, so a row whose value lies beyond them
    // shows up only as a surplus in the size.
    return options.size() == static_cast<std::size_t>(count);
}
static_assert(each_option_once());

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run and callers
// need not copy the rows.
std::span<const OptionSpec> option_table() { return options; }

}  // namespace qov::harness
