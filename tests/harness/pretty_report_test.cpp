// The default report, line for line: one worker and several, failure blocks,
// the successes section, capture off, colours, and the log.

#include "harness_driver.h"
#include "sample_cases.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>

namespace qov::harness::testing {
namespace {

const std::string hint_for_beta = hint_for("beta_fails");
// Shared by most tests here and never changed; they pick cases from it by filter. It holds three
// cases, so a run that selects one must report 2 filtered out.
const auto mixed = mixed_table();

std::string site() { return sample_site(); }

// With one worker the cases finish in the order they start, so the complete text can be compared.
// Times differ from run to run and are replaced before the comparison.
TEST(PrettyReport, OneWorkerWritesEachLineInNameOrderThenTheFailures) {
    const RunOutput result = Driver{}.run(mixed, {"--test-threads", "1"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(without_times(result.out),
              "\n"
              "running 3 tests\n"
              "test alpha_passes ... ok\n"
              "test beta_fails ... FAILED\n"
              "test gamma_throws ... FAILED\n" +
                  mixed_table_report_ending());
}

// The filter matches one case of three, so the heading uses the singular and the other two are
// counted as filtered out rather than ignored.
TEST(PrettyReport, ResultLineOfAPassingRunAndItsStatus) {
    const RunOutput result = Driver{}.run(mixed, {"alpha"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_times(result.out),
              "\nrunning 1 test\ntest alpha_passes ... ok\n\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in Ts\n\n");
    // Seconds with exactly two decimals.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(; finished in [0-9]+\.[0-9]{2}s\n\n$)"))) << result.out;
}

// The heading and the result line are written even when no case matches, with the plural for zero,
// and the status is that of a passing run.
TEST(PrettyReport, NothingSelectedIsASuccess) {
    const RunOutput result = Driver{}.run(mixed, {"nothing"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_times(result.out),
              "\nrunning 0 tests\n\n"
              "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in Ts\n\n");
}

// Four workers for four cases let all of them start without waiting for one another, so the
// finishing order follows from how long each takes. The order within the quick pair and within the
// slow pair is left open, and nothing below depends on it.
TEST(PrettyReport, SeveralWorkersWriteWholeLinesAndBlocksInCompletionOrder) {
    const std::array table{make_case("a_fails_slowly", fails_slowly), make_case("b_passes_slowly", passes_slowly),
                           make_case("c_fails", fails_a_check), make_case("d_passes", passes)};
    const RunOutput result = Driver{}.run(table, {"--test-threads", "4"});
    EXPECT_EQ(result.status, 101);
    const std::string out = without_times(result.out);

    // The quick cases finish first; their lines come first, each whole.
    const auto line = [&](const std::string& text) { return out.find(text); };
    // These have to be assertions that stop the test. A text that is not found gives npos, the
    // largest position, and as the right side of the comparisons below it would make them pass
    // without any line being there.
    ASSERT_NE(line("test c_fails ... FAILED\n"), std::string::npos) << out;
    ASSERT_NE(line("test d_passes ... ok\n"), std::string::npos) << out;
    ASSERT_NE(line("test a_fails_slowly ... FAILED\n"), std::string::npos) << out;
    ASSERT_NE(line("test b_passes_slowly ... ok\n"), std::string::npos) << out;
    EXPECT_LT(line("test c_fails ... FAILED\n"), line("test a_fails_slowly ... FAILED\n"));
    EXPECT_LT(line("test d_passes ... ok\n"), line("test b_passes_slowly ... ok\n"));

    // Blocks follow completion order and only the first failure has the hint;
    // the closing list is sorted.
    const auto c_block = line("---- c_fails stdout ----\nlooking\n\ncase 'c_fails' failed at " + site() +
                              ":\nassertion failed: found\nnote: run with `--exact c_fails --no-capture`");
    // The text ends with an empty line straight after the assertion, which is what shows that this
    // later failure has no hint: a note would stand in between.
    const auto a_block = line("---- a_fails_slowly stdout ----\n\ncase 'a_fails_slowly' failed at " + site() +
                              ":\nassertion failed: late\n\n");
    EXPECT_NE(c_block, std::string::npos) << out;
    EXPECT_NE(a_block, std::string::npos) << out;
    EXPECT_LT(c_block, a_block);
    // a_fails_slowly finished last but is named first, which tells the sorted list apart from the
    // blocks above it.
    EXPECT_NE(line("\nfailures:\n    a_fails_slowly\n    c_fails\n\ntest result: FAILED. 2 passed; 2 failed;"),
              std::string::npos)
        << out;
}

// Several filter words widen the selection: a case is taken when it matches one of them, so alpha
// and beta run and gamma does not.
TEST(PrettyReport, ShowOutputWritesTheSuccessesSectionBeforeTheFailures) {
    const RunOutput result = Driver{}.run(mixed, {"--test-threads=1", "--show-output", "alpha", "beta"});
    const std::string out = without_times(result.out);
    // The heading `successes:` comes twice, first over the output blocks and then over the names.
    // A block ends with an empty line of its own, and another one separates the sections, hence
    // two in a row.
    EXPECT_NE(out.find("test beta_fails ... FAILED\n"
                       "\n"
                       "successes:\n"
                       "\n"
                       "---- alpha_passes stdout ----\n"
                       "all is well\n"
                       "\n"
                       "\n"
                       "successes:\n"
                       "    alpha_passes\n"
                       "\n"
                       "failures:\n"),
              std::string::npos)
        << out;

    // A passed case without output is named but has no block.
    const std::array quiet{make_case("quiet", passes)};
    // Without a block the two headings follow each other with one empty line between them, so the
    // first heading is written even when nothing stands under it.
    EXPECT_EQ(without_times(Driver{}.run(quiet, {"--show-output"}).out),
              "\nrunning 1 test\ntest quiet ... ok\n\nsuccesses:\n\nsuccesses:\n    quiet\n\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in Ts\n\n");
}

// The option and the environment variable have to give the same bytes on both streams, so one set
// of expectations serves both rounds.
TEST(PrettyReport, WithCaptureOffOutputIsWrittenAtOnceAndFailuresHaveNoBlocks) {
    for (const bool by_option : {true, false}) {
        Driver driver;
        std::vector<std::string> words{"--test-threads", "1", "alpha", "beta"};
        if (by_option) {
            words.push_back("--no-capture");
        } else {
            driver.environment = {{"QOV_TEST_NOCAPTURE", "1"}};
        }
        const RunOutput result = driver.run(mixed, words);
        // What a case writes lands right behind its name. The outputs here end with a line feed,
        // so `ok` and `FAILED` start a new line. The first `failures:` heading stands empty, since
        // nothing was captured to show under it.
        EXPECT_EQ(without_times(result.out),
                  "\n"
                  "running 2 tests\n"
                  "test alpha_passes ... all is well\n"
                  "ok\n"
                  "test beta_fails ... looking\n"
                  "FAILED\n"
                  "\n"
                  "failures:\n"
                  "\n"
                  "failures:\n"
                  "    beta_fails\n"
                  "\n"
                  "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; finished in Ts\n"
                  "\n");
        // The failure message goes to the error stream when capture is off, so it does not appear
        // between the lines of the report. This is the first failure of the run, so the hint
        // follows it.
        EXPECT_EQ(result.err,
                  "\ncase 'beta_fails' failed at " + site() + ":\nassertion failed: found\n" + hint_for_beta);
    }
}

// The value matters and not just the presence of the variable: `0` leaves capture on, and the
// captured output of a passed case is not shown unless asked for.
TEST(PrettyReport, NoCaptureVariableSetToZeroKeepsCapture) {
    Driver driver;
    driver.environment = {{"QOV_TEST_NOCAPTURE", "0"}};
    const RunOutput result = driver.run(mixed, {"alpha"});
    EXPECT_EQ(result.out.find("all is well"), std::string::npos);
}

// One row of the table below. An empty `term` leaves TERM unset, which is not the same as an empty
// value, and `colored` is the outcome the row expects.
struct ColorCase {
    std::vector<std::string> words;
    std::optional<std::string> term;
    bool terminal;
    bool colored;
};

// GoogleTest finds this by argument lookup and uses it to print a parameter, so a failing row
// reads as a command line with its surroundings instead of as raw bytes.
void PrintTo(const ColorCase& colors, std::ostream* out) {
    print_command_line(colors.words, {}, out);
    *out << " TERM=" << colors.term.value_or("(unset)") << (colors.terminal ? " on a terminal" : " into a file");
}

class Colors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(Colors, AreUsedOnlyWhereTheyCanShow) {
    Driver driver;
    // The variable is added just for rows that have a value, so the driver sees a truly missing
    // TERM in the others.
    if (GetParam().term) driver.environment = {{"TERM", *GetParam().term}};
    driver.out_is_terminal = GetParam().terminal;
    const RunOutput result = driver.run(mixed, GetParam().words);
    const std::string out = without_times(result.out);
    // In the coloured branch the colour is reset before the line feed or the full stop, so it
    // covers the result word alone. The other branch rejects an escape character anywhere in the
    // report, not merely in the places checked here.
    if (GetParam().colored) {
        EXPECT_NE(out.find("test alpha_passes ... \x1b[32mok\x1b[0m\n"), std::string::npos) << out;
        EXPECT_NE(out.find("test beta_fails ... \x1b[31mFAILED\x1b[0m\n"), std::string::npos) << out;
        EXPECT_NE(out.find("test result: \x1b[31mFAILED\x1b[0m. "), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
}

// `always` overrides an output that is no terminal, but not a missing TERM or `dumb`, and `never`
// wins on a good terminal. Without a forced choice the number of workers counts too: on an xterm
// terminal one worker gives colours and two give none, and one worker writing to a file gives none
// either.
INSTANTIATE_TEST_SUITE_P(
    Choices, Colors,
    ::testing::Values(ColorCase{{"--color", "always", "--test-threads", "4"}, "xterm", false, true},
                      ColorCase{{"--color", "always"}, std::nullopt, true, false},
                      ColorCase{{"--color", "always"}, "dumb", true, false},
                      ColorCase{{"--color", "never", "--test-threads", "1"}, "xterm", true, false},
                      ColorCase{{"--test-threads", "1"}, "xterm", true, true},
                      ColorCase{{"--color", "auto", "--test-threads", "2"}, "xterm", true, false},
                      ColorCase{{"--test-threads", "1"}, "xterm", false, false}));

// An ignored case still gets its line in the report, with code 33 around the result word. The
// longer terminal name is accepted just as plain xterm is.
TEST(PrettyReport, IgnoredIsYellowWhenColored) {
    TestCase ignored = make_case("skipped", passes);
    ignored.ignored = true;
    const std::array table{ignored};
    Driver driver;
    driver.environment = {{"TERM", "xterm-256color"}};
    EXPECT_NE(driver.run(table, {"--color=always"}).out.find("test skipped ... \x1b[33mignored\x1b[0m\n"),
              std::string::npos);
}

// Three workers let all cases start together, so the slow one ends last although its name sorts
// first. The quick two may finish either way round, so they are merely searched for, and the count
// of 3 line feeds rules out further lines. The log puts the result before the name.
TEST(PrettyReport, LogfileGetsAResultLinePerCaseInCompletionOrder) {
    qov::testing::TempHome temp;
    const auto log = temp.root() / "run.log";
    const std::array table{make_case("a_passes_slowly", passes_slowly), make_case("b_fails", fails_a_check),
                           make_case("c_passes", passes)};
    const RunOutput result = Driver{}.run(table, {"--test-threads", "3", "--logfile", log.string()});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecated\n");
    const std::string text = qov::testing::read_text(log);
    EXPECT_TRUE(text.ends_with("ok a_passes_slowly\n")) << text;
    EXPECT_NE(text.find("failed b_fails\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ok c_passes\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// The directory `missing` is never created, so opening the file has to fail. The empty output
// shows that this happens before the report writes its first line, and the warning about the
// option still precedes the error.
TEST(PrettyReport, LogfileThatCannotBeCreatedIsAnIoError) {
    qov::testing::TempHome temp;
    const auto log = temp.root() / "missing" / "run.log";
    const RunOutput result = Driver{}.run(mixed, {"--logfile", log.string()});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "warning: `--logfile` is deprecated\nerror: io error when listing tests: cannot create the log file " +
                  log.string() + "\n");
}

}  // namespace
}  // namespace qov::harness::testing
