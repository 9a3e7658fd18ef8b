/*
 * Turns the command-line words and the environment into a Command: a help request, a filled
 * Options, or the message of the first problem met. parse_options drives the work; the words are
 * first parsed against the option table, then it is settled whether experimental options are
 * allowed, and that answer is passed to the helpers for timing, shuffling and the report format.
 * The helpers return a value or an error, and parse_options passes an error on at once, so the
 * order of the steps decides which of several mistakes is reported.
 */
#include "harness/options.h"

#include "harness/number_text.h"
#include "harness/option_table.h"

#include <limits>

namespace qov::harness {

namespace {

std::string only_with_unstable(std::string_view what) {
    return "the \"" + std::string(what) + "\" option is only accepted with -Z unstable-options";
}

// -Z unstable-options, itself accepted only when the environment allows it.
std::expected<bool, std::string> experimental_allowed(const ParsedCommandLine& line, const Environment& environment) {
    // A null pointer means that -Z was not given. That is no error: it yields false, and
    // experimental options are then refused one by one where they are used.
    const std::string* value = line.value(Option::UnstableOptions);
    if (!value) return false;
    // An unset variable also compares unequal to "1". Because this test comes before the one on
    // the argument, a wrong -Z argument is reported only once the variable permits -Z.
    if (environment("QOV_TEST_UNSTABLE") != "1") {
        return std::unexpected(std::string("the option -Z is only accepted when QOV_TEST_UNSTABLE=1"));
    }
    if (*value != "unstable-options") {
        return std::unexpected("argument for -Z must be unstable-options (was " + *value + ")");
    }
    return true;
}

// Has three outcomes: false when the option is absent, true when it is given and allowed, and an
// error when it is given without permission. The message uses the spelling that the parsed line
// reports for the option.
std::expected<bool, std::string> experimental_flag(const ParsedCommandLine& line, bool allowed, Option option) {
    if (!line.given(option)) return false;
    if (!allowed) return std::unexpected(only_with_unstable(line.spelling(option)));
    return true;
}

// An empty optional means that no number was given, which leaves the choice to worker_count; zero
// is refused here, so a number that is present is at least 1.
std::expected<std::optional<std::size_t>, std::string> test_threads(const ParsedCommandLine& line) {
    const std::string* text = line.value(Option::TestThreads);
    if (!text) return std::nullopt;
    const auto number = parse_unsigned(*text);
    if (!number)
        return std::unexpected("argument for --test-threads must be a number > 0 (error: " + number.error() + ")");
    if (*number == 0) return std::unexpected(std::string("argument for --test-threads must not be 0"));
    // Matters where std::size_t is narrower than 64 bits: with 32 bits, the cast below would turn
    // 4294967296 into 0 workers.
    if (*number > std::numeric_limits<std::size_t>::max()) {
        return std::unexpected(
            std::string("argument for --test-threads must be a number > 0 (error: number too large)"));
    }
    return static_cast<std::size_t>(*number);
}

std::expected<ColorChoice, std::string> color(const ParsedCommandLine& line) {
    const std::string* text = line.value(Option::Color);
    if (!text || *text == "auto") return ColorChoice::Auto;
    if (*text == "always") return ColorChoice::Always;
    if (*text == "never") return ColorChoice::Never;
    return std::unexpected("argument for --color must be auto, always, or never (was " + *text + ")");
}

// An explicit --format wins over --quiet, so --quiet with --format pretty gives the pretty report.
// Quiet is consulted only when no format is named.
std::expected<OutputFormat, std::string> format(const ParsedCommandLine& line, bool experimental) {
    const std::string* text = line.value(Option::Format);
    if (!text) return line.given(Option::Quiet) ? OutputFormat::Terse : OutputFormat::Pretty;
    if (*text == "pretty") return OutputFormat::Pretty;
    if (*text == "terse") return OutputFormat::Terse;
    if (*text == "json" || *text == "junit") {
        if (!experimental) {
            return std::unexpected("the \"" + *text + "\" format is only accepted with -Z unstable-options");
        }
        return *text == "json" ? OutputFormat::Json : OutputFormat::Junit;
    }
    return std::unexpected("argument for --format must be pretty, terse, json or junit (was " + *text + ")");
}

// The variables that switch shuffling on or seed it count only where the
// options themselves would be accepted.
std::expected<void, std::string> shuffling(const ParsedCommandLine& line, bool experimental,
                                           const Environment& environment, Options& options) {
    auto shuffle = experimental_flag(line, experimental, Option::Shuffle);
    if (!shuffle) return std::unexpected(shuffle.error());
    options.shuffle = *shuffle;
    // The option wins over the variable, which is read only if the option is absent. A variable
    // that is set to anything but "0" turns shuffling on.
    if (!options.shuffle && experimental) {
        const auto variable = environment("QOV_TEST_SHUFFLE");
        options.shuffle = variable && *variable != "0";
    }

    // A seed is stored without touching options.shuffle; run_cases shuffles whenever it has a
    // seed, so --shuffle-seed works without --shuffle.
    if (const std::string* seed = line.value(Option::ShuffleSeed)) {
        if (!experimental) return std::unexpected(only_with_unstable(line.spelling(Option::ShuffleSeed)));
        const auto number = parse_unsigned(*seed);
        if (!number)
            return std::unexpected("argument for --shuffle-seed must be a number (error: " + number.error() + ")");
        options.shuffle_seed = *number;
    } else if (experimental) {
        // Reached only when no seed option was given, so a malformed seed in the variable cannot
        // spoil a run whose seed comes from the command line.
        if (const auto variable = environment("QOV_TEST_SHUFFLE_SEED")) {
            const auto number = parse_unsigned(*variable);
            if (!number) return std::unexpected("QOV_TEST_SHUFFLE_SEED is `" + *variable + "`, should be a number.");
            options.shuffle_seed = *number;
        }
    }
    return {};
}

std::expected<void, std::string> timing(const ParsedCommandLine& line, bool experimental,
                                        const Environment& environment, Options& options) {
    // Both flags are checked before either is acted on, so a refused ensure-time is reported
    // before the limits are read.
    const auto report_time = experimental_flag(line, experimental, Option::ReportTime);
    if (!report_time) return std::unexpected(report_time.error());
    const auto ensure_time = experimental_flag(line, experimental, Option::EnsureTime);
    if (!ensure_time) return std::unexpected(ensure_time.error());
    // Failing on time without showing times would leave a failure unexplained,
    // so ensure-time shows them too.
    if (*report_time || *ensure_time) {
        // The limits are read only when one of the two options is on. Otherwise options.time stays
        // empty, and the pretty format shows no run times.
        auto limits = time_options_from(environment, *ensure_time);
        if (!limits) return std::unexpected(limits.error());
        options.time = *limits;
    }
    return {};
}

}  // namespace

std::expected<Command, std::string> parse_options(std::span<const std::string> words, const Environment& environment) {
    const auto parsed = parse_command_line(option_table(), words);
    if (!parsed) return std::unexpected(parsed.error());
    const ParsedCommandLine& line = *parsed;
    // Help comes before the checks on values and combinations, so --help with --test-threads 0
    // still gives help. Words that the parser itself rejects are reported first.
    if (line.given(Option::Help)) return HelpRequest{};

    const auto experimental = experimental_allowed(line, environment);
    if (!experimental) return std::unexpected(experimental.error());

    Options options;
    // The loop serves to refuse these options when they are not allowed; once it has passed, the
    // plain given() look-ups below are enough.
    for (const Option option : {Option::ForceRunInProcess, Option::ExcludeShouldFail, Option::FailFast}) {
        const auto given = experimental_flag(line, *experimental, option);
        if (!given) return std::unexpected(given.error());
    }
    options.force_run_in_process = line.given(Option::ForceRunInProcess);
    options.exclude_expected_failures = line.given(Option::ExcludeShouldFail);
    options.fail_fast = line.given(Option::FailFast);
    if (auto result = timing(line, *experimental, environment, options); !result) {
        return std::unexpected(result.error());
    }
    if (auto result = shuffling(line, *experimental, environment, options); !result) {
        return std::unexpected(result.error());
    }

    const bool include_ignored = line.given(Option::IncludeIgnored);
    const bool only_ignored = line.given(Option::Ignored);
    if (include_ignored && only_ignored) {
        return std::unexpected(std::string("the options --include-ignored and --ignored are mutually exclusive"));
    }
    // The conflict was ruled out above, so the order of the two tests does not matter; with
    // neither option, ignored cases are skipped.
    options.ignored = include_ignored ? IgnoredCases::Include : only_ignored ? IgnoredCases::Only : IgnoredCases::Skip;

    options.list = line.given(Option::List);
    options.exact = line.given(Option::Exact);
    options.filters = line.free_words();
    options.skips = line.values(Option::Skip);
    // False only for --bench without --test: giving both, or neither, runs the cases.
    options.run_cases = !line.given(Option::Bench) || line.given(Option::Test);
    options.show_output = line.given(Option::ShowOutput);
    if (const std::string* path = line.value(Option::Logfile)) options.logfile = *path;

    // The variable can only switch capturing off, never back on: with --no-capture it is not read,
    // and otherwise an unset variable or "0" keeps capturing.
    options.capture = !line.given(Option::NoCapture);
    if (options.capture) {
        const auto variable = environment("QOV_TEST_NOCAPTURE");
        options.capture = !variable || *variable == "0";
    }

    const auto threads = test_threads(line);
    if (!threads) return std::unexpected(threads.error());
    options.test_threads = *threads;
    const auto chosen_color = color(line);
    if (!chosen_color) return std::unexpected(chosen_color.error());
    options.color = *chosen_color;
    const auto chosen_format = format(line, *experimental);
    if (!chosen_format) return std::unexpected(chosen_format.error());
    options.format = *chosen_format;
    return options;
}

}  // namespace qov::harness
