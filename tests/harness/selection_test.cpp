// Which cases run: filters, skips, --exact, ignored cases, benchmarks mode,
// the expected-failure exclusion, the order, and the filtered count.

#include "harness_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>

namespace qov::harness::testing {
namespace {

void passes() {}

// The body passes, so a run that includes ignored cases counts this one as passed; otherwise the
// message is printed after "ignored, ".
TestCase ignored_case(std::string_view name, std::string_view message) {
    TestCase test = make_case(name, passes);
    test.ignored = true;
    test.ignore_message = message;
    return test;
}

// The body fails on purpose. Together with the flag that counts as a pass, which is why
// stop_refused is among the 5 passed of a full run.
TestCase expecting_failure(std::string_view name) {
    TestCase test = make_case(name, [] { fail("as declared"); });
    test.expects_failure = true;
    return test;
}

// Deliberately out of order: the harness sorts by name.
const std::array table{
    make_case("send_to_nobody", passes), make_case("list_online", passes),        make_case("send_empty", passes),
    make_case("list", passes),           ignored_case("slow_doctor", "too slow"), expecting_failure("stop_refused"),
};

// The names in the order the report's "test NAME ... " lines give them.
std::vector<std::string> reported_names(const std::string& out) {
    // The name must be followed by " ... ", so "test list ... ok" yields "list" while the closing
    // "test result: ok." line yields nothing.
    static const std::regex line(R"(test (\S+) \.\.\. )");
    std::vector<std::string> names;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

// Gives the summary line without its "; finished in" part, which differs from run to run. Output
// with no summary line gives an empty string, which no row expects, so the comparison fails.
std::string result_line(const std::string& out) {
    static const std::regex line(R"(test result: [^\n]*)");
    // The match keeps iterators into the searched string, so it may be used only while that string
    // lives.
    std::smatch match;
    return std::regex_search(out, match, line) ? std::regex_replace(match.str(), std::regex(R"(; finished in .*)"), "")
                                               : std::string();
}

// One row: the command-line words, the names the report must list in order, and the summary line
// as result_line() returns it.
struct SelectionCase {
    std::vector<std::string> words;
    std::vector<std::string> names;
    std::string result;
};

// googletest finds this through argument-dependent lookup, so it must stay in the namespace of
// SelectionCase. A failing row is then shown as its command line instead of raw bytes.
void PrintTo(const SelectionCase& selection, std::ostream* out) { print_command_line(selection.words, {}, out); }

class Selecting : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selecting, RunsTheChosenCasesInNameOrder) {
    Driver driver;
    // Needed by the rows that pass -Zunstable-options; the other rows run under it too and must be
    // unaffected.
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}};
    // With a single worker the report lines come in run order, so the names can be compared as a
    // sequence.
    std::vector<std::string> words{"--test-threads", "1"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    const RunOutput result = driver.run(table, words);
    EXPECT_EQ(result.status, 0) << result.err;
    // Ignored cases have report lines as well, so slow_doctor is expected among the names even
    // where it does not run.
    EXPECT_EQ(reported_names(result.out), GetParam().names) << result.out;
    EXPECT_EQ(result_line(result.out), GetParam().result) << result.out;
}

// In each row passed, ignored and filtered out add up to 6, the size of the table, so a new case
// there changes the counts here. For example, "send --skip nobody" first keeps send_empty and
// send_to_nobody, then drops the second: 1 passed, 5 filtered out. In the row with exact skips,
// "list" removes only list, and "send" equals no name and removes nothing. A run that selects no
// case still ends "ok" with status 0.
INSTANTIATE_TEST_SUITE_P(
    Words, Selecting,
    ::testing::Values(
        SelectionCase{{},
                      {"list", "list_online", "send_empty", "send_to_nobody", "slow_doctor", "stop_refused"},
                      "test result: ok. 5 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out"},
        // Filters are OR'd and match any part of the name.
        SelectionCase{{"online", "empty"},
                      {"list_online", "send_empty"},
                      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
        SelectionCase{{"list"},
                      {"list", "list_online"},
                      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
        // With --exact a filter must be the whole name.
        SelectionCase{{"--exact", "list"},
                      {"list"},
                      "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out"},
        SelectionCase{
            {"--exact", "lis"}, {}, "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out"},
        SelectionCase{
            {"nothing_has_this"}, {}, "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out"},
        // Skips may repeat, and leave out what they match after the filters.
        SelectionCase{{"--skip", "send", "--skip", "slow", "--skip", "stop"},
                      {"list", "list_online"},
                      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
        SelectionCase{{"send", "--skip", "nobody"},
                      {"send_empty"},
                      "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out"},
        // With --exact a skip, too, must equal the whole name.
        SelectionCase{{"--exact", "--skip", "list", "--skip", "send", "list", "list_online", "send_empty"},
                      {"list_online", "send_empty"},
                      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
        SelectionCase{{"--ignored"},
                      {"slow_doctor"},
                      "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out"},
        SelectionCase{{"--include-ignored", "slow"},
                      {"slow_doctor"},
                      "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out"},
        SelectionCase{{"-Zunstable-options", "--exclude-should-fail"},
                      {"list", "list_online", "send_empty", "send_to_nobody", "slow_doctor"},
                      "test result: ok. 4 passed; 0 failed; 1 ignored; 0 measured; 1 filtered out"},
        // The standard runner's name for the same flag, as tools send it.
        SelectionCase{{"-Zunstable-options", "--exclude-should-panic"},
                      {"list", "list_online", "send_empty", "send_to_nobody", "slow_doctor"},
                      "test result: ok. 4 passed; 0 failed; 1 ignored; 0 measured; 1 filtered out"},
        // Benchmarks mode: the table has no benchmarks, so every case is ignored.
        SelectionCase{{"--bench", "list"},
                      {"list", "list_online"},
                      "test result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 4 filtered out"},
        SelectionCase{{"--bench", "--test", "list"},
                      {"list", "list_online"},
                      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"}));

TEST(Selecting, ReportsAnIgnoredCaseWithItsReason) {
    const RunOutput result = Driver{}.run(table, {"--test-threads", "1", "slow"});
    EXPECT_NE(result.out.find("test slow_doctor ... ignored, too slow\n"), std::string::npos) << result.out;
}

// The heading uses the singular for exactly one case and the plural for none. Without --exact,
// "list" also matches list_online, hence 2.
TEST(Selecting, RunningLineCountsTheSelectedCases) {
    EXPECT_TRUE(Driver{}.run(table, {"--exact", "list"}).out.starts_with("\nrunning 1 test\n"));
    EXPECT_TRUE(Driver{}.run(table, {"list"}).out.starts_with("\nrunning 2 tests\n"));
    EXPECT_TRUE(Driver{}.run(table, {"none"}).out.starts_with("\nrunning 0 tests\n"));
}

// Compares run orders through the report, so both runs use one worker. The heading must name the
// seed, so that an order can be repeated.
TEST(Shuffling, TheSameSeedGivesTheSameOrderAndNamesIt) {
    Driver driver;
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}};
    const RunOutput first = driver.run(table, {"-Zunstable-options", "--test-threads", "1", "--shuffle-seed", "7"});
    const RunOutput second = driver.run(table, {"-Zunstable-options", "--test-threads", "1", "--shuffle-seed", "7"});
    EXPECT_TRUE(first.out.starts_with("\nrunning 6 tests (shuffle seed: 7)\n")) << first.out;
    EXPECT_EQ(reported_names(first.out), reported_names(second.out));

    // Some seed among a few must change the order of six cases.
    const auto sorted = reported_names(driver.run(table, {"--test-threads", "1"}).out);
    // A single seed may happen to produce the sorted order, so up to five are tried and the first
    // that differs ends the loop.
    bool reordered = false;
    for (int seed = 1; seed <= 5 && !reordered; ++seed) {
        const auto names = reported_names(
            driver.run(table, {"-Zunstable-options", "--test-threads=1", "--shuffle-seed", std::to_string(seed)}).out);
        // Lists of different lengths would also compare unequal, so a lost or repeated case must
        // stop the test here before it can pass for a new order.
        ASSERT_EQ(names.size(), sorted.size());
        reordered = names != sorted;
    }
    EXPECT_TRUE(reordered);
}

TEST(Shuffling, TakesTheSeedAndTheSwitchFromTheEnvironmentOnlyWhenExperimentalOptionsAreOn) {
    Driver driver;
    // The variable QOV_TEST_UNSTABLE is not enough by itself: the second run has it but lacks
    // -Zunstable-options, so seed 11 is disregarded and the heading names no seed.
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_SHUFFLE_SEED", "11"}};
    EXPECT_TRUE(driver.run(table, {"-Zunstable-options"}).out.starts_with("\nrunning 6 tests (shuffle seed: 11)\n"));
    EXPECT_TRUE(driver.run(table, {}).out.starts_with("\nrunning 6 tests\n"));

    // The switch alone leaves the choice of seed to the harness, so only the text before the
    // number can be compared.
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_SHUFFLE", "1"}};
    EXPECT_TRUE(driver.run(table, {"-Zunstable-options"}).out.starts_with("\nrunning 6 tests (shuffle seed: "));
    // A value of "0" counts as off, although the variable is set.
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}, {"QOV_TEST_SHUFFLE", "0"}};
    EXPECT_TRUE(driver.run(table, {"-Zunstable-options"}).out.starts_with("\nrunning 6 tests\n"));
}

}  // namespace
}  // namespace qov::harness::testing
