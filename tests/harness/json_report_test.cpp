// The json report: one object per line, exactly shaped.

#include "harness_driver.h"
#include "sample_cases.h"

#include <gtest/gtest.h>

#include <array>

namespace qov::harness::testing {
namespace {

// The sample failure's captured output, JSON-escaped.
std::string escaped_failure_output() {
    // A source path may contain backslashes, which JSON doubles: a\b has to be expected as a\\b.
    std::string site;
    for (char c : sample_site()) site += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Each "\\n" is a backslash and an n, the JSON escape as it stands in the report, not a line
    // break.
    return "looking\\n\\ncase 'beta_fails' failed at " + site + ":\\nassertion failed: found\\n" +
           "note: run with `--exact beta_fails --no-capture` to watch this case alone, its output written as it "
           "happens\\n";
}

TEST(JsonReport, WritesOneObjectPerEvent) {
    // One thread keeps each started event next to its result and the cases in table order, which
    // comparing the whole report relies on.
    const RunOutput result =
        unstable_driver().run(mixed_table(), {"-Zunstable-options", "--format", "json", "--test-threads", "1"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    // The line ends are separate ordinary literals because a \n inside a raw string stays two
    // characters, as wanted in the captured output.
    EXPECT_EQ(
        without_times(result.out),
        R"({ "type": "suite", "event": "started", "test_count": 3 })"
        "\n"
        R"({ "type": "test", "event": "started", "name": "alpha_passes" })"
        "\n"
        R"({ "type": "test", "name": "alpha_passes", "event": "ok" })"
        "\n"
        R"({ "type": "test", "event": "started", "name": "beta_fails" })"
        "\n"
        R"({ "type": "test", "name": "beta_fails", "event": "failed", "stdout": ")" +
            escaped_failure_output() + "\" }\n" +
            R"({ "type": "test", "event": "started", "name": "gamma_throws" })"
            "\n"
            R"({ "type": "test", "name": "gamma_throws", "event": "failed", "stdout": "\ncase 'gamma_throws' failed with an uncaught exception:\nbroken pipe dream\n" })"
            "\n"
            R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": T })"
            "\n");
    // The suite's time is a plain number of seconds.
    EXPECT_NE(result.out.find(R"("exec_time": 0.)"), std::string::npos) << result.out;
}

TEST(JsonReport, PassingRunWithIgnoredCaseAndShownOutput) {
    TestCase skipped = make_case("skipped", passes);
    skipped.ignored = true;
    // The quotes inside the message check that it is escaped like captured output.
    skipped.ignore_message = "not \"now\"";
    const std::array table{make_case("noisy", writes_and_passes), skipped};
    // "none" matches neither name, so filtered_out stays 0 and both cases are reported. The
    // ignored one gets a started event too.
    const RunOutput result = unstable_driver().run(
        table, {"-Zunstable-options", "--format=json", "--show-output", "--test-threads=1", "--skip", "none"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        without_times(result.out),
        R"({ "type": "suite", "event": "started", "test_count": 2 })"
        "\n"
        R"({ "type": "test", "event": "started", "name": "noisy" })"
        "\n"
        R"({ "type": "test", "name": "noisy", "event": "ok", "stdout": "all is well\n" })"
        "\n"
        R"({ "type": "test", "event": "started", "name": "skipped" })"
        "\n"
        R"({ "type": "test", "name": "skipped", "event": "ignored", "message": "not \"now\"" })"
        "\n"
        R"({ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": T })"
        "\n");
}

TEST(JsonReport, EscapesCapturedBytesSoEveryLineStaysJson) {
    const std::array table{make_case("raw", [] {
        output() << "tab\there \x01 \x7f / \xC3\xA9 \xFF";
        fail("quote \" backslash \\");
    })};
    const RunOutput result = unstable_driver().run(table, {"-Zunstable-options", "--format=json"});
    EXPECT_NE(result.out.find(R"("stdout": "tab\there \u0001 \u007f / é �\ncase 'raw' failed at )"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(R"(quote \" backslash \\\n)"), std::string::npos) << result.out;
}

TEST(JsonReport, ReportTimeAddsEachCaseTime) {
    const std::array table{make_case("quick", passes)};
    // Case results carry no exec_time in the tests above, which do not pass --report-time.
    const RunOutput result = unstable_driver().run(table, {"-Zunstable-options", "--format=json", "--report-time"});
    EXPECT_NE(without_times(result.out).find(R"({ "type": "test", "name": "quick", "event": "ok", "exec_time": T })"),
              std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace qov::harness::testing
