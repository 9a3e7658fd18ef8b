// --list in the plain and json forms, and its log.

#include "harness_driver.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <array>

namespace qov::harness::testing {
namespace {

// Every entry function in the table below sets this flag, so a single case run by mistake is
// enough to raise it. It outlives each test, so a test that reads it must clear it first.
bool ran = false;
void records_that_it_ran() { ran = true; }

// The backslash in the path is there for the json form, which has to escape it. Start and end
// share one line, so the expected positions differ in their columns alone.
TestCase positioned(std::string_view name, std::uint32_t line) {
    TestCase test = make_case(name, records_that_it_ran);
    test.source_file = "tests\\result_variants";
    test.start_line = line;
    test.end_line = line;
    return test;
}

// Works on its own copy and hands that back, so it can wrap a freshly built case in the table's
// initializer. The quotes in the message must come out escaped in json.
TestCase ignored(TestCase test) {
    test.ignored = true;
    test.ignore_message = "needs \"a\" network";
    return test;
}

// Deliberately not in name order: the listings below expect doctor, list, send, so a listing that
// kept the table's order would fail.
const std::array table{positioned("send_serializes", 10), positioned("doctor_serializes", 79),
                       ignored(positioned("list_serializes", 49))};

TEST(Listing, NamesEachSelectedCaseThenTheTotalsWithoutRunningAny) {
    ran = false;
    const RunOutput result = Driver{}.run(table, {"--list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The ignored case is listed like the others, since this form has no mark for it, and it
    // counts among the 3 tests.
    EXPECT_EQ(result.out,
              "doctor_serializes: test\n"
              "list_serializes: test\n"
              "send_serializes: test\n"
              "\n"
              "3 tests, 0 benchmarks\n");
    EXPECT_FALSE(ran);
}

TEST(Listing, CountsOneCaseInTheSingular) {
    const RunOutput result = Driver{}.run(table, {"--list", "--exact", "send_serializes"});
    EXPECT_EQ(result.out, "send_serializes: test\n\n1 test, 0 benchmarks\n");
}

// The empty line that otherwise stands before the totals goes away together with the names; an
// empty selection still succeeds.
TEST(Listing, WithNothingSelectedWritesOnlyTheTotals) {
    const RunOutput result = Driver{}.run(table, {"--list", "nothing"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0 tests, 0 benchmarks\n");
}

// The terse listing is what tools that drive a runner parse: the name lines
// alone, with neither the empty line nor the totals.
TEST(Listing, TerseWritesTheNameLinesAlone) {
    // The short and the long spelling have to agree, and the format may come before or after
    // `--list`.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--list", "-q"}, std::vector<std::string>{"--list", "--format", "terse"},
          std::vector<std::string>{"--format=terse", "--list"}}) {
        const RunOutput result = Driver{}.run(table, words);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "doctor_serializes: test\nlist_serializes: test\nsend_serializes: test\n")
            << ::testing::PrintToString(words);
    }
    EXPECT_EQ(Driver{}.run(table, {"--list", "-q", "--exact", "send_serializes"}).out, "send_serializes: test\n");
    // With no names to write and no totals in this form, the output is completely empty, and the
    // status is still 0.
    const RunOutput nothing = Driver{}.run(table, {"--list", "-q", "nothing"});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
}

// Compares two runs instead of a fixed text, so it holds whatever the plain listing looks like.
// Both runs have the variable set, which must not alter the plain one.
TEST(Listing, JunitListsInThePrettyFormWithItsTotals) {
    Driver driver;
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}};
    EXPECT_EQ(driver.run(table, {"--list", "-Zunstable-options", "--format", "junit"}).out,
              driver.run(table, {"--list"}).out);
}

TEST(Listing, JsonGivesEachCaseItsSourcePosition) {
    Driver driver;
    driver.environment = {{"QOV_TEST_UNSTABLE", "1"}};
    // Here `-Z` and its value are two words, while the run further down joins them; both spellings
    // have to be accepted.
    const RunOutput result = driver.run(table, {"--list", "-Z", "unstable-options", "--format", "json"});
    EXPECT_EQ(result.status, 0);
    // Each object takes a line of its own. In these raw strings the doubled backslash and the `\"`
    // are the escaped json text itself. The end column is the start column plus the length of the
    // name: 4 + 17 = 21 for doctor_serializes, 4 + 15 = 19 for the other two.
    EXPECT_EQ(
        result.out,
        R"({ "type": "suite", "event": "discovery" })"
        "\n"
        R"({ "type": "test", "event": "discovered", "name": "doctor_serializes", "ignore": false, "ignore_message": "", "source_path": "tests\\result_variants", "start_line": 79, "start_col": 4, "end_line": 79, "end_col": 21 })"
        "\n"
        R"({ "type": "test", "event": "discovered", "name": "list_serializes", "ignore": true, "ignore_message": "needs \"a\" network", "source_path": "tests\\result_variants", "start_line": 49, "start_col": 4, "end_line": 49, "end_col": 19 })"
        "\n"
        R"({ "type": "test", "event": "discovered", "name": "send_serializes", "ignore": false, "ignore_message": "", "source_path": "tests\\result_variants", "start_line": 10, "start_col": 4, "end_line": 10, "end_col": 19 })"
        "\n"
        R"({ "type": "suite", "event": "completed", "tests": 3, "benchmarks": 0, "total": 3, "ignored": 1 })"
        "\n");

    // Running ignored cases too makes none of them ignored in the listing.
    const RunOutput included =
        driver.run(table, {"--list", "-Zunstable-options", "--format=json", "--include-ignored", "list"});
    // The filter `list` matches one name, so the total is 1. The `ignore` field tells whether the
    // case would be left out of this run, not how it was declared, so the ignored count drops to 0
    // as well.
    EXPECT_NE(included.out.find(R"("name": "list_serializes", "ignore": false)"), std::string::npos) << included.out;
    EXPECT_NE(included.out.find(R"("total": 1, "ignored": 0 })"), std::string::npos) << included.out;
}

// The log has its own line form, with the word `test` in front and no totals. The warning goes to
// the error stream and does not change the status.
TEST(Listing, WritesTheLogWithTheDeprecationWarning) {
    qov::testing::TempHome temp;
    const auto log = temp.root() / "list.log";
    const RunOutput result = Driver{}.run(table, {"--list", "--logfile", log.string(), "serializes"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "warning: `--logfile` is deprecated\n");
    EXPECT_EQ(qov::testing::read_text(log), "test doctor_serializes\ntest list_serializes\ntest send_serializes\n");
}

}  // namespace
}  // namespace qov::harness::testing
