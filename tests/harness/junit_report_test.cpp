// The junit report: one XML document on one line.

#include "harness_driver.h"
#include "sample_cases.h"

#include <gtest/gtest.h>

#include <array>

namespace qov::harness::testing {
namespace {

// One worker makes the cases run in name order, so the whole document can be compared at once. A
// failed run ends with status 101, yet the error stream stays empty, because the failure texts
// travel inside the document.
TEST(JunitReport, WritesTheDocumentOnOneLine) {
    const RunOutput result =
        unstable_driver().run(mixed_table(), {"-Zunstable-options", "--format", "junit", "--test-threads", "1"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    // Each line feed of a case's output stands outside the CDATA sections as `&#xA;`, which keeps
    // the document on one line: "looking" and the empty line after it become one section and two
    // references. The sole real line break is the last character.
    EXPECT_EQ(
        result.out,
        R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="2" tests="3" skipped="0" >)"
        R"(<testcase classname="unknown" name="alpha_passes" time="0"/>)"
        R"(<testcase classname="unknown" name="beta_fails" time="0"><failure type="assert"/><system-out><![CDATA[looking]]>&#xA;&#xA;<![CDATA[case 'beta_fails' failed at )" +
            sample_site() +
            R"(:]]>&#xA;<![CDATA[assertion failed: found]]>&#xA;<![CDATA[note: run with `--exact beta_fails --no-capture` to watch this case alone, its output written as it happens]]>&#xA;</system-out></testcase>)"
            R"(<testcase classname="unknown" name="gamma_throws" time="0"><failure type="assert"/><system-out>&#xA;<![CDATA[case 'gamma_throws' failed with an uncaught exception:]]>&#xA;<![CDATA[broken pipe dream]]>&#xA;</system-out></testcase>)"
            R"(<system-out/><system-err/></testsuite></testsuites>)"
            "\n");
}

// An ignored case counts in both `tests` and `skipped`, hence 2 and 1 here, and leaves the status
// at 0. The name `a<b` shows that attribute values are escaped.
TEST(JunitReport, PassingRunCountsSkippedCases) {
    TestCase skipped = make_case("skipped", passes);
    skipped.ignored = true;
    const std::array table{make_case("a<b", passes), skipped};
    const RunOutput result = unstable_driver().run(table, {"-Zunstable-options", "--format=junit"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="1" >)"
        R"(<testcase classname="unknown" name="a&lt;b" time="0"/>)"
        R"(<testcase classname="unknown" name="skipped" time="0"><skipped/></testcase>)"
        R"(<system-out/><system-err/></testsuite></testsuites>)"
        "\n");
}

// A literal `]]>` would end its section early, so it is split: one section ends after `]]` and the
// next begins with `>`. The text is also split between `<` and `?xml`, which gives three sections
// for this one line.
TEST(JunitReport, KeepsCdataSectionsWhole) {
    const std::array table{make_case("tricky", [] { fail("end ]]> and <?xml"); })};
    const RunOutput result = unstable_driver().run(table, {"-Zunstable-options", "--format=junit"});
    EXPECT_NE(result.out.find("<![CDATA[end ]]]]><![CDATA[> and <]]><![CDATA[?xml]]>&#xA;"), std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace qov::harness::testing
