/*
 * These tests run the doctor's whole list of checks, and its layout and environment checks alone,
 * against a temporary home, and compare each outcome as rows of name, status and detail. The home
 * comes in through a layout object, while OWL and LIVE are read from the process environment, so a
 * test sets them before it calls. The full run takes a repair flag, which is false throughout
 * here. Order matters within a run: the layout is judged first, and directories that the run
 * creates show up as present in the next one.
 */
#include "owl/doctor.h"

#include "owl/doctor_test_fixtures.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

TEST(DoctorRun, FreshHomeGivesTheSixRowsThenCreatesOwleryAndStatus) {
    TempHome home;
    ScopedEnvironment owl("OWL", "owl-1");
    ScopedEnvironment live("LIVE", "1");

    const auto first = doctor_result(home.layout(), false);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The layout row still lists owlery and status as missing although both exist once the call
    // returns, so the layout has to be checked before any later step creates them.
    const std::vector<Row> expected{
        {"qov layout", "fail", "missing: owlery, psyches/tracked, pulses, status, logs_latest"},
        {"env vars", "pass", "$OWL and $LIVE both set"},
        {"stale perches", "pass", "0 active, 0 stale"},
        {"registry", "pass", "no registry database (normal if never used TCP)"},
        {"pid files", "pass", "0 wrapper pid files, all alive"},
        {"spool capacity", "pass", "all spools within limits"},
    };
    EXPECT_EQ(rows_of(*first), expected);
    // Five passing rows and one failing row account for all six rows above.
    EXPECT_EQ(first->pass_count, 5u);
    EXPECT_EQ(first->warn_count, 0u);
    EXPECT_EQ(first->fail_count, 1u);
    EXPECT_TRUE(fs::is_directory(home.owlery()));
    EXPECT_TRUE(fs::is_directory(home.home() / "status"));
    // Looking for a registry must not create one, or the next run would report an empty registry
    // instead of none.
    EXPECT_FALSE(fs::exists(home.owlery() / ".registry"));

    const auto second = doctor_result(home.layout(), false);
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_FALSE(second->checks.empty());
    // The first run created owlery and status, so they drop out of the list. The other three names
    // stay, because the doctor reports them without making them.
    EXPECT_EQ(rows_of(*second).front(), (Row{"qov layout", "fail", "missing: psyches/tracked, pulses, logs_latest"}));
}

TEST(DoctorRun, CountersComeFromTheRows) {
    TempHome home;
    ScopedEnvironment owl("OWL", std::nullopt);
    ScopedEnvironment live("LIVE", "1");
    // This perch has a ready marker but no info.json, while "b" has a record that names a dead
    // process. Both count as stale, and each gets a row of its own.
    make_ready_perch(home.perch("a"), std::nullopt);
    make_ready_perch(home.perch("b"), info_json("listener", std::to_string(dead_pid())));
    write_text(home.home() / "status" / ".psyche-wrapper-x.pid", std::to_string(dead_pid()));

    const auto outcome = doctor_result(home.layout(), false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // layout, env, two stale perches, registry, one dead pid file, spools
    ASSERT_EQ(outcome->checks.size(), 7u);
    // The four warnings are the unset OWL, the two stale perches and the dead pid file. The
    // failure is the incomplete layout, and the two passes are the absent registry and the spools,
    // which gives 4 + 1 + 2 = 7 rows.
    EXPECT_EQ(outcome->warn_count, 4u);
    EXPECT_EQ(outcome->fail_count, 1u);
    EXPECT_EQ(outcome->pass_count, 2u);
}

TEST(DoctorRun, WithoutRepairNothingIsRemoved) {
    TempHome home;
    // The perch and the pid file both name a dead process, so a run with repair on would have
    // something to act on. With the flag false, both must outlive the check.
    make_ready_perch(home.perch("stale"), info_json("listener", std::to_string(dead_pid())));
    const fs::path pid_file = home.home() / "status" / ".psyche-wrapper-w.pid";
    write_text(pid_file, std::to_string(dead_pid()) + "\n");

    const auto outcome = doctor_result(home.layout(), false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(fs::exists(home.perch("stale") / "ready"));
    EXPECT_TRUE(fs::exists(pid_file));
}

TEST(DoctorLayout, EveryNamePresentPassesAndAnyKindOfEntryCounts) {
    TempHome home;
    // Creating "psyches/tracked" also makes its parent. The fifth name, logs_latest, is left out
    // here so that it can be a plain file below.
    for (const char* name : {"owlery", "psyches/tracked", "pulses", "status"})
        fs::create_directories(home.home() / name);
    write_text(home.home() / "logs_latest", "a regular file counts as present");

    EXPECT_EQ(rows_of(check_layout(home.layout())),
              (std::vector<Row>{{"qov layout", "pass", "all subdirectories present at " + home.home().string()}}));
}

TEST(DoctorLayout, ListsMissingNamesInOrderAndCreatesNothing) {
    TempHome home;
    // The parent alone does not satisfy the check, which looks for the nested path
    // "psyches/tracked" as one name.
    fs::create_directories(home.home() / "psyches");  // without "tracked"
    fs::create_directories(home.home() / "pulses");

    EXPECT_EQ(rows_of(check_layout(home.layout())),
              (std::vector<Row>{{"qov layout", "fail", "missing: owlery, psyches/tracked, status, logs_latest"}}));
    // Called on its own, the layout check changes nothing on disk. The directories seen after a
    // full run come from other steps of that run.
    EXPECT_FALSE(fs::exists(home.owlery()));
    EXPECT_FALSE(fs::exists(home.home() / "status"));
}

TEST(DoctorLayout, ABrokenLinkCountsAsMissing) {
    if (!byte_string_paths) GTEST_SKIP() << "links need privileges here";
    TempHome home;
    for (const char* name : {"owlery", "psyches/tracked", "pulses", "status"})
        fs::create_directories(home.home() / name);
    // The link itself exists but its target does not. The check follows links, so this name is
    // reported just like one that is absent.
    fs::create_symlink(home.root() / "nowhere", home.home() / "logs_latest");

    EXPECT_EQ(rows_of(check_layout(home.layout())), (std::vector<Row>{{"qov layout", "fail", "missing: logs_latest"}}));
}

// The detail is compared in full, so a value leaking into the text would fail the test.
TEST(DoctorEnvironment, ReportsEachMissingVariableWithoutShowingValues) {
    const std::string hint = " (restart Claude Code to re-run the SessionStart hook)";
    struct Case {
        std::optional<std::string> owl;
        std::optional<std::string> live;
        Row expected;
    };
    // An empty value counts as set, and a warning needs the variable to be absent altogether. When
    // both are absent they share one row, with OWL named first.
    const std::vector<Case> cases{
        {"secret-owl", "secret-live", {"env vars", "pass", "$OWL and $LIVE both set"}},
        {"", "1", {"env vars", "pass", "$OWL and $LIVE both set"}},
        {"owl", std::nullopt, {"env vars", "warn", "missing: $LIVE" + hint}},
        {std::nullopt, "1", {"env vars", "warn", "missing: $OWL" + hint}},
        {std::nullopt, std::nullopt, {"env vars", "warn", "missing: $OWL, $LIVE" + hint}},
    };
    for (const auto& c : cases) {
        // Both variables are set again for each case, so that no case depends on what the test
        // process inherited or on the case before it.
        ScopedEnvironment owl("OWL", c.owl);
        ScopedEnvironment live("LIVE", c.live);
        EXPECT_EQ(rows_of(check_environment()), std::vector<Row>{c.expected})
            << "OWL=" << c.owl.value_or("<unset>") << " LIVE=" << c.live.value_or("<unset>");
    }
}

TEST(DoctorEnvironment, ValueThatIsNotUtf8CountsAsMissing) {
    if (!byte_string_paths) GTEST_SKIP() << "the environment here is always Unicode";
    // The bytes FF and FE cannot occur in UTF-8. The variable is set, yet it is reported in the
    // same words as one that is unset.
    ScopedEnvironment owl("OWL", "\xff\xfe");
    ScopedEnvironment live("LIVE", "1");
    EXPECT_EQ(rows_of(check_environment()),
              (std::vector<Row>{
                  {"env vars", "warn", "missing: $OWL (restart Claude Code to re-run the SessionStart hook)"}}));
}

}  // namespace
}  // namespace qov::testing
