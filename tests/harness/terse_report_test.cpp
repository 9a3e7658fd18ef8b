// The terse report: a character per passed or ignored case, progress markers,
// failed cases on lines of their own.

#include "harness_driver.h"
#include "sample_cases.h"

#include <gtest/gtest.h>

#include <deque>

namespace qov::harness::testing {
namespace {

// alpha_passes prints a dot, so the line is open when beta_fails comes; " 1/3" closes it first.
// gamma_throws then starts on a fresh line and needs no marker.
TEST(TerseReport, MarksCasesAndGivesFailuresTheirOwnLines) {
    for (const std::string word : {"-q", "--format=terse"}) {
        const RunOutput result = Driver{}.run(mixed_table(), {word, "--test-threads", "1"});
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(without_times(result.out),
                  "\n"
                  "running 3 tests\n"
                  ". 1/3\n"
                  "beta_fails --- FAILED\n"
                  "gamma_throws --- FAILED\n" +
                      mixed_table_report_ending())
            << word;
    }
}

// A table of `count` cases named case_000, case_001, ... that pass, with
// every `ignored_every`-th one ignored (0: none).
class ManyCases {
public:
    // Zero padding makes name order equal number order: 7 becomes case_007. The count may be at
    // most 1000, since a four-digit number would make 3 - name.size() wrap around.
    ManyCases(std::size_t count, std::size_t ignored_every) {
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            names_.push_back("case_" + std::string(3 - name.size(), '0') + name);
            TestCase test = make_case(names_.back(), passes);
            // With 10, cases 9, 19, 29 and so on are ignored. The test for 0 comes first because a
            // remainder by zero is undefined.
            test.ignored = ignored_every != 0 && i % ignored_every == ignored_every - 1;
            table_.push_back(test);
        }
    }
    std::span<const TestCase> table() const { return table_; }

private:
    std::deque<std::string> names_;  // stable addresses for the names' views
    std::vector<TestCase> table_;
};

// Of 100 cases, 87 fill the first line and 13 are left for the second, which ends without a
// marker. Every tenth is ignored: 90 passed, 10 ignored.
TEST(TerseReport, EndsALineWithTheProgressMarkerAfterEightySevenCharacters) {
    const ManyCases many(100, 10);
    const RunOutput result = Driver{}.run(many.table(), {"-q", "--test-threads=1"});
    EXPECT_EQ(result.status, 0);
    std::string first_line;
    for (std::size_t i = 0; i < 87; ++i) first_line += i % 10 == 9 ? 'i' : '.';
    std::string rest;
    for (std::size_t i = 87; i < 100; ++i) rest += i % 10 == 9 ? 'i' : '.';
    EXPECT_EQ(without_times(result.out),
              "\nrunning 100 tests\n" + first_line + " 87/100\n" + rest +
                  "\ntest result: ok. 90 passed; 0 failed; 10 ignored; 0 measured; 0 filtered out; finished in Ts\n\n");
}

// The 87 dots fill the line exactly and " 87/88" already ends it, so a second marker before
// z_fails would be wrong. That name sorts after every case_ name.
TEST(TerseReport, AFailureAtTheStartOfALineGetsNoMarker) {
    const ManyCases many(87, 0);
    // The copied cases still refer to names held by many, which must outlive this table.
    std::vector<TestCase> table(many.table().begin(), many.table().end());
    table.push_back(make_case("z_fails", fails_a_check));
    const RunOutput result = Driver{}.run(table, {"-q", "--test-threads=1"});
    EXPECT_NE(result.out.find(std::string(87, '.') + " 87/88\nz_fails --- FAILED\n\nfailures:"), std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace qov::harness::testing
