// Every command-line error: "error: " + message on standard error, nothing on
// standard output, status 101 — and the spellings that must be accepted.

#include "harness_driver.h"

#include <gtest/gtest.h>

#include <array>

namespace qov::harness::testing {
namespace {

// Returns at once, so no case in this file can fail and any status other than 0 has to come from
// the handling of the command line.
void passes() {}

// The two names matter to the lines that filter: "alpha" and "beta" each match one case, "gamma",
// "delta" and "--bogus" match neither. The count of two is also expected in the json report below.
const std::array table{make_case("alpha", passes), make_case("beta", passes)};

// One refused command line. The message is written without the "error: " in front and the newline
// behind it, because the test adds both; a row that contained them would fail.
struct RefusedLine {
    std::vector<std::string> words;
    // The same type as the driver's environment, so a row's map can be assigned to it as it is. An
    // empty map means that no variable is set.
    std::map<std::string, std::string, std::less<>> environment;
    std::string message;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of RefusedLine. Elsewhere it would be passed over without an error, and the parameter would be
// shown as raw bytes.
void PrintTo(const RefusedLine& line, std::ostream* out) { print_command_line(line.words, line.environment, out); }

class RefusedCommandLine : public ::testing::TestWithParam<RefusedLine> {};

// Shared by the four suites below. The checks are EXPECT rather than ASSERT, so a row that fails
// shows its status, output and error text together.
TEST_P(RefusedCommandLine, WritesTheErrorAndNothingElse) {
    Driver driver;
    driver.environment = GetParam().environment;
    const RunOutput result = driver.run(table, GetParam().words);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: " + GetParam().message + "\n");
}

// Opens only half of the gate for experimental options: the command line must still say -Z
// unstable-options, as the rows that use this map without it show. It stands above the suites that
// copy it, so it is initialized before them.
const std::map<std::string, std::string, std::less<>> unstable{{"QOV_TEST_UNSTABLE", "1"}};

// Messages name an option without its dashes and by one main name whatever the spelling: -q
// followed by --quiet repeats 'quiet', and --nocapture followed by --no-capture repeats
// 'no-capture'. In "-qx" the q is accepted and only the x is named. "--list=" counts as giving an
// argument although nothing follows the sign. In the last row the thread count of 0 would be an
// error of its own, but the unknown option is reported first.
INSTANTIATE_TEST_SUITE_P(
    Parser, RefusedCommandLine,
    ::testing::Values(
        RefusedLine{{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        RefusedLine{{"-x"}, {}, "Unrecognized option: 'x'"}, RefusedLine{{"-qx"}, {}, "Unrecognized option: 'x'"},
        RefusedLine{{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        RefusedLine{{"alpha", "--skip"}, {}, "Argument to option 'skip' missing"},
        RefusedLine{{"-Z"}, {}, "Argument to option 'Z' missing"},
        RefusedLine{{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
        RefusedLine{{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        RefusedLine{{"--nocapture", "--no-capture"}, {}, "Option 'no-capture' given more than once"},
        RefusedLine{{"--test-threads=1", "--test-threads", "2"}, {}, "Option 'test-threads' given more than once"},
        RefusedLine{{"--exact=yes"}, {}, "Option 'exact' does not take an argument"},
        RefusedLine{{"--list="}, {}, "Option 'list' does not take an argument"},
        // The parser's errors come before any other check.
        RefusedLine{{"--test-threads", "0", "--bogus"}, {}, "Unrecognized option: 'bogus'"}));

// Here the words parse and the values are wrong. A leading plus is allowed, so "+0" is read as
// zero and "+" alone lacks digits, while a minus is refused as an invalid digit.
// 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. The seed rows
// pass -Z and the unstable environment so that the number is what gets refused, not the use of an
// experimental option.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedCommandLine,
    ::testing::Values(
        RefusedLine{{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        RefusedLine{{"--test-threads", "+0"}, {}, "argument for --test-threads must not be 0"},
        RefusedLine{{"--test-threads", "-1"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit '-')"},
        RefusedLine{{"--test-threads="}, {}, "argument for --test-threads must be a number > 0 (error: empty text)"},
        RefusedLine{{"--test-threads", "abc"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit 'a')"},
        RefusedLine{{"--test-threads", "+"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: no digits after the sign)"},
        RefusedLine{{"--test-threads", "18446744073709551616"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: number too large)"},
        RefusedLine{{"--format", "xml"}, {}, "argument for --format must be pretty, terse, json or junit (was xml)"},
        RefusedLine{
            {"--color", "sometimes"}, {}, "argument for --color must be auto, always, or never (was sometimes)"},
        RefusedLine{{"--include-ignored", "--ignored"},
                    {},
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusedLine{{"-Z", "unstable-options", "--shuffle-seed", "x1"},
                    unstable,
                    "argument for --shuffle-seed must be a number (error: invalid digit 'x')"},
        RefusedLine{{"-Z", "unstable-options", "--shuffle-seed", "-5"},
                    unstable,
                    "argument for --shuffle-seed must be a number (error: invalid digit '-')"}));

// An experimental option needs both keys: QOV_TEST_UNSTABLE set to exactly 1 ("yes" does not
// count) and -Z unstable-options on the line. The rows leave out one or both. The last row has
// both and fails for another reason: --exclude-should-panic is a second spelling of
// --exclude-should-fail, so giving the two together is a repeat, reported under the main name.
INSTANTIATE_TEST_SUITE_P(
    Experimental, RefusedCommandLine,
    ::testing::Values(
        RefusedLine{{"--format", "json"}, {}, "the \"json\" format is only accepted with -Z unstable-options"},
        RefusedLine{{"--format=junit"}, {}, "the \"junit\" format is only accepted with -Z unstable-options"},
        RefusedLine{{"--format", "json"}, unstable, "the \"json\" format is only accepted with -Z unstable-options"},
        RefusedLine{{"-Z", "unstable-options"}, {}, "the option -Z is only accepted when QOV_TEST_UNSTABLE=1"},
        RefusedLine{{"-Zunstable-options"},
                    {{"QOV_TEST_UNSTABLE", "yes"}},
                    "the option -Z is only accepted when QOV_TEST_UNSTABLE=1"},
        RefusedLine{{"-Z", "stable"}, unstable, "argument for -Z must be unstable-options (was stable)"},
        RefusedLine{
            {"--report-time"}, unstable, "the \"report-time\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--ensure-time"}, {}, "the \"ensure-time\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--shuffle"}, {}, "the \"shuffle\" option is only accepted with -Z unstable-options"},
        RefusedLine{
            {"--shuffle-seed", "7"}, {}, "the \"shuffle-seed\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--fail-fast"}, {}, "the \"fail-fast\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--force-run-in-process"},
                    {},
                    "the \"force-run-in-process\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--exclude-should-fail"},
                    {},
                    "the \"exclude-should-fail\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"--exclude-should-panic"},
                    {},
                    "the \"exclude-should-panic\" option is only accepted with -Z unstable-options"},
        RefusedLine{{"-Zunstable-options", "--exclude-should-fail", "--exclude-should-panic"},
                    unstable,
                    "Option 'exclude-should-fail' given more than once"}));

// The words are valid in these rows and a variable's value is at fault. An empty QOV_TEST_THREADS
// is refused rather than treated as unset. The time limits are a pair, so "500" lacks its second
// number, and "200,100" puts the warning at 200 ms, above the critical limit of 100 ms. The seed
// is checked even though the row does not ask for --shuffle.
INSTANTIATE_TEST_SUITE_P(
    Environment, RefusedCommandLine,
    ::testing::Values(
        RefusedLine{{}, {{"QOV_TEST_THREADS", "0"}}, "QOV_TEST_THREADS is `0`, should be a positive integer."},
        RefusedLine{{}, {{"QOV_TEST_THREADS", "many"}}, "QOV_TEST_THREADS is `many`, should be a positive integer."},
        RefusedLine{{}, {{"QOV_TEST_THREADS", ""}}, "QOV_TEST_THREADS is ``, should be a positive integer."},
        RefusedLine{{"-Zunstable-options", "--report-time"},
                    {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_TIME_INTEGRATION", "500"}},
                    "QOV_TEST_TIME_INTEGRATION is `500`, should be two numbers of milliseconds separated by a comma "
                    "(WARN_MS,CRITICAL_MS)."},
        RefusedLine{{"-Zunstable-options", "--ensure-time"},
                    {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_TIME_UNIT", "200,100"}},
                    "QOV_TEST_TIME_UNIT is `200,100`, should be a warning limit no greater than the critical limit."},
        RefusedLine{{"-Zunstable-options"},
                    {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_SHUFFLE_SEED", "seven"}},
                    "QOV_TEST_SHUFFLE_SEED is `seven`, should be a number."}));

TEST(AcceptedCommandLine, TakesEverySpellingOfOptionsAndValues) {
    Driver driver;
    // Set for every line, since several use -Z; the lines without it are accepted with the
    // variable present too.
    driver.environment = unstable;
    // Unlike --exact, --skip may be repeated, and several filters may follow each other. The
    // skipped names match no case, which is not an error, and neither is a filter that selects
    // nothing, as in the last line.
    const std::vector<std::vector<std::string>> lines{
        {"--test-threads", "+1"},
        {"--test-threads=2"},
        {"--nocapture"},
        {"--no-capture"},
        {"-q"},
        {"--quiet", "--format", "pretty"},
        {"--color=never", "--format=terse"},
        {"-Zunstable-options", "--shuffle-seed", "+7"},
        {"-Z", "unstable-options", "--fail-fast", "--force-run-in-process", "--exclude-should-fail"},
        {"-Zunstable-options", "--exclude-should-panic"},
        {"--test", "--exact", "alpha", "beta"},
        {"--skip", "gamma", "--skip", "delta", "--show-output", "--include-ignored"},
        // After "--" every word is a filter, even one that looks like an option.
        {"--", "--bogus"},
    };
    for (const auto& line : lines) {
        const RunOutput result = driver.run(table, line);
        // All lines share one test, so each message has to carry the line it belongs to. The
        // checks do not stop the loop, and one run therefore shows every line that is refused.
        const std::string shown = ::testing::PrintToString(line);
        EXPECT_EQ(result.err, "") << shown;
        EXPECT_EQ(result.status, 0) << shown;
        // Status 0 with no error text could also come from a run that did nothing; some output
        // shows that a report was written.
        EXPECT_NE(result.out, "") << shown;
    }
}

TEST(AcceptedCommandLine, ShortGroupGivesTheRestOfTheWordToTheOptionThatTakesIt) {
    Driver driver;
    driver.environment = unstable;
    // In "-qZunstable-options" the q takes no value, so reading goes on to Z, which does take one
    // and gets the rest of the word, "unstable-options".
    const RunOutput result = driver.run(table, {"-qZunstable-options", "--format", "json"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The json format is refused without -Z, so this opening line proves that the value reached
    // the option. Only the start is compared because the end of the report holds a run time.
    EXPECT_TRUE(result.out.starts_with(R"({ "type": "suite", "event": "started", "test_count": 2 })"));
}

TEST(Help, WritesTheUsageWithEveryOptionAndStops) {
    for (const std::string word : {"--help", "-h"}) {
        // A thread count of 0 is normally refused with status 101. Status 0 here shows that help
        // is answered before the values are checked.
        const RunOutput result = Driver{}.run(table, {word, "--test-threads", "0"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("Usage: suite [OPTIONS] [FILTERS...]\n\nOptions:\n")) << result.out;
        // The space after "--test" and "--shuffle" is needed: without it "--test-threads" and
        // "--shuffle-seed" would satisfy the search even if the shorter options were missing from
        // the text.
        for (const char* option : {"--include-ignored",
                                   "--ignored",
                                   "--test ",
                                   "--bench",
                                   "--list",
                                   "-h, --help",
                                   "--logfile PATH",
                                   "--no-capture",
                                   "--test-threads n_threads",
                                   "--skip FILTER",
                                   "-q, --quiet",
                                   "--exact",
                                   "--color auto|always|never",
                                   "--format pretty|terse|json|junit",
                                   "--show-output",
                                   "-Z unstable-options",
                                   "--report-time",
                                   "--ensure-time",
                                   "--shuffle ",
                                   "--shuffle-seed SEED",
                                   "--fail-fast",
                                   "--force-run-in-process",
                                   "--exclude-should-fail",
                                   "--exclude-should-panic"}) {
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        }
        // The newline in front requires each heading to begin a line, so the same word inside a
        // sentence does not count.
        for (const char* paragraph : {"\nFilters: ", "\nThreads: ", "\nOrdering: ", "\nCapture: "}) {
            EXPECT_NE(result.out.find(paragraph), std::string::npos) << paragraph;
        }
        // No case ran: the report's lines are absent.
        EXPECT_EQ(result.out.find("running 2 tests"), std::string::npos);
    }
}

// The counterpart of the test above: help wins over a bad value but not over a word the parser
// does not know. The order is parsing, then help, then the checks of values.
TEST(Help, IsStillRefusedWhenTheCommandLineCannotBeParsed) {
    const RunOutput result = Driver{}.run(table, {"--help", "--bogus"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: Unrecognized option: 'bogus'\n");
}

}  // namespace
}  // namespace qov::harness::testing
