#include "harness/option_table.h"

#include <array>

namespace qov::harness {

namespace {

constexpr OptionSpec flag(std::string_view long_name, char short_name, std::string_view description) {
    return OptionSpec{long_name, short_name, {}, false, false, {}, description};
}

constexpr OptionSpec with_argument(std::string_view long_name, char short_name, std::string_view argument_name,
                                   std::string_view description) {
    return OptionSpec{long_name, short_name, {}, true, false, argument_name, description};
}

constexpr std::array options{
    flag("include-ignored", 0, "Run ignored cases as well as the others"),
    flag("ignored", 0, "Run only the ignored cases"),
    flag("test", 0, "Run cases, not benchmarks (the default)"),
    flag("bench", 0, "Run benchmarks instead of cases; there are none, so every case is reported as ignored"),
    flag("list", 0, "List the selected cases instead of running them"),
    flag("help", 'h', "Print this text and stop"),
    with_argument("logfile", 0, "PATH", "Also write a log of the results to the file PATH (deprecated)"),
    OptionSpec{"no-capture", 0, "nocapture", false, false, {},
               "Do not capture the cases' output; print it as it is written (--nocapture is the older name)"},
    with_argument("test-threads", 0, "n_threads", "Number of worker threads, a number greater than 0"),
    OptionSpec{"skip", 0, {}, true, true, "FILTER",
               "Leave out the cases whose names contain FILTER; may be given several times"},
    flag("quiet", 'q', "Report in the terse format"),
    flag("exact", 0, "Filters and skips must equal the whole case name instead of a part of it"),
    with_argument("color", 0, "auto|always|never",
                  "Colour the report: auto (the default) colours when standard output is a terminal and "
                  "one worker runs; always; never"),
    with_argument("format", 0, "pretty|terse|json|junit",
                  "Report format: pretty (the default), terse (one character per case), json (one object per "
                  "line, experimental), junit (one XML document, experimental)"),
    flag("show-output", 0, "Also print the captured output of passed cases"),
    with_argument("", 'Z', "unstable-options",
                  "Enable the experimental options; accepted only when QOV_TEST_UNSTABLE=1"),
    flag("report-time", 0,
         "Experimental: show each case's run time; QOV_TEST_TIME_UNIT and QOV_TEST_TIME_INTEGRATION set the "
         "warning and critical limits as WARN_MS,CRITICAL_MS (defaults 50,100 and 500,1000)"),
    flag("ensure-time", 0, "Experimental: fail a passing case whose run time reaches its critical limit"),
    flag("shuffle", 0, "Experimental: run the cases in random order (also when QOV_TEST_SHUFFLE is not \"0\")"),
    with_argument("shuffle-seed", 0, "SEED",
                  "Experimental: random order from SEED, a number (default from QOV_TEST_SHUFFLE_SEED)"),
    flag("fail-fast", 0, "Experimental: start no new case after the first failure"),
    flag("force-run-in-process", 0,
         "Experimental: run every case inside this process (this harness always does)"),
    OptionSpec{"exclude-should-fail", 0, "exclude-should-panic", false, false, {},
               "Experimental: leave out the cases declared to expect failure (--exclude-should-panic is the "
               "standard runner's name)"},
};

}  // namespace

std::span<const OptionSpec> option_table() { return options; }

}  // namespace qov::harness
