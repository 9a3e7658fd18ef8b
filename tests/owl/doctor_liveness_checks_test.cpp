/*
 * Tests the doctor's parser for wrapper pid files and two checks that find traces of ended
 * processes: pid files in the status directory, and perches with a ready marker. The check tests
 * fill a temporary home, run a check with repair off or on, compare its rows with an exact list
 * and often look at what is left on disk. Living pids come from ChildProcess objects, which must
 * stay in scope until the check has run; dead ones come from dead_pid(). A dead pid file or a
 * stale perch takes the place of the summary row, whereas an unreadable record alone leaves it
 * standing.
 */
#include "owl/doctor.h"
#include "owl/doctor/wrapper_pid.h"

#include "owl/doctor_test_fixtures.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

// The parser strips white space at both ends, Unicode's included, allows one leading plus, and
// then takes only the digits 0 to 9.
TEST(WrapperPidParse, AcceptsOnlyStrictDecimal) {
    struct Case {
        std::string content;
        // No value means the content is not a pid; 0 is a parsed value and must stay distinct from
        // that.
        std::optional<std::uint32_t> pid;
    };
    // The limit is the value, not the length: 4294967295 fits 32 bits even behind many zeros, and
    // 4294967296 is one too many. The string with the no-break space is split before its 9 because
    // a hex escape would swallow that digit. The last row gives its length so that the null byte
    // stays part of the content.
    const std::vector<Case> cases{
        {"4321\n", 4321},
        {" +42 ", 42},
        {"\t\r\n7\r\n", 7},
        {"\xC2\xA0"
         "9\xE3\x80\x80",
         9},  // no-break space and ideographic space
        {"0", 0u},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"00000000000000000004294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"42a", std::nullopt},
        {"4 2", std::nullopt},
        {"++42", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {"0x10", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit is not 0 to 9
        {"42\xff", std::nullopt},        // not valid UTF-8
        {std::string("42\0", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_wrapper_pid(c.content), c.pid) << '"' << c.content << '"';
}

// The prefix ".psyche-wrapper-" and the suffix ".pid" must match in case and position. The part
// between them may be empty, but the dash before it may not be missing.
TEST(WrapperPidParse, RecognisesFileNamesExactly) {
    EXPECT_TRUE(is_wrapper_pid_file_name(".psyche-wrapper-a.pid"));
    EXPECT_TRUE(is_wrapper_pid_file_name(".psyche-wrapper-.pid"));
    EXPECT_FALSE(is_wrapper_pid_file_name(".psyche-wrapper-a.PID"));
    EXPECT_FALSE(is_wrapper_pid_file_name("psyche-wrapper-a.pid"));
    EXPECT_FALSE(is_wrapper_pid_file_name(".Psyche-wrapper-a.pid"));
    EXPECT_FALSE(is_wrapper_pid_file_name(".psyche-wrapper-a.pid.bak"));
    EXPECT_FALSE(is_wrapper_pid_file_name(".psyche-wrapper.pid"));
}

class WrapperPidCheck : public ::testing::Test {
protected:
    // Only names the path. A test that needs the directory itself, or a plain file in its place,
    // has to make it.
    fs::path status() const { return home.home() / "status"; }
    void write_pid_file(const std::string& name, const std::string& content) { write_text(status() / name, content); }

    TempHome home;
};

// Nothing here creates the status directory, yet it must exist after the check, even with repair
// off.
TEST_F(WrapperPidCheck, EmptyStatusDirectoryPasses) {
    EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), false)),
              (std::vector<Row>{{"pid files", "pass", "0 wrapper pid files, all alive"}}));
    EXPECT_TRUE(fs::is_directory(status()));
}

TEST_F(WrapperPidCheck, DeadFileIsReportedAndRemovedOnlyByRepair) {
    const std::uint32_t dead = dead_pid();
    const std::string detail = "dead pid " + std::to_string(dead);
    struct Case {
        bool repair;
        std::string detail;
        bool kept;
    };
    // Both passes give a warning; repair only adds " -- removed" to the detail. The file is
    // written anew in each pass, so neither depends on what the other left.
    for (const Case& c : {Case{false, detail, true}, Case{true, detail + " -- removed", false}}) {
        SCOPED_TRACE(c.repair ? "repair" : "no repair");
        write_pid_file(".psyche-wrapper-a.pid", std::to_string(dead) + "\n");
        EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), c.repair)),
                  (std::vector<Row>{{"pid:.psyche-wrapper-a.pid", "warn", c.detail}}));
        EXPECT_EQ(fs::exists(status() / ".psyche-wrapper-a.pid"), c.kept);
    }
}

// Repair is on, so this also shows that files of living processes are left in place.
TEST_F(WrapperPidCheck, AliveFilesAreCountedOnlyInTheSummary) {
    ChildProcess first;
    ChildProcess second;
    write_pid_file(".psyche-wrapper-1.pid", std::to_string(first.pid()));
    // The plus and the spaces show that the check reads contents by the parser's lenient rules.
    write_pid_file(".psyche-wrapper-2.pid", " +" + std::to_string(second.pid()) + " \n");

    EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), true)),
              (std::vector<Row>{{"pid files", "pass", "2 wrapper pid files, all alive"}}));
    EXPECT_TRUE(fs::exists(status() / ".psyche-wrapper-1.pid"));
}

// The living file gets no row of its own, and the summary is dropped because its "all alive" would
// no longer hold.
TEST_F(WrapperPidCheck, OneDeadAmongAliveGivesOnlyTheDeadRow) {
    ChildProcess alive;
    const std::uint32_t dead = dead_pid();
    write_pid_file(".psyche-wrapper-alive.pid", std::to_string(alive.pid()));
    write_pid_file(".psyche-wrapper-dead.pid", std::to_string(dead));

    EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), false)),
              (std::vector<Row>{{"pid:.psyche-wrapper-dead.pid", "warn", "dead pid " + std::to_string(dead)}}));
}

TEST_F(WrapperPidCheck, FilesThatAreNotWrapperPidsAreInvisible) {
    // The files with wrong names hold a dead pid, so accepting either name would produce a row
    // and, with repair on, remove the file.
    const std::string dead = std::to_string(dead_pid());
    write_pid_file(".psyche-wrapper-a.PID", dead);
    write_pid_file("psyche-wrapper-a.pid", dead);
    write_pid_file(".psyche-wrapper-minus.pid", "-1");
    write_pid_file(".psyche-wrapper-letter.pid", "42a");
    write_pid_file(".psyche-wrapper-empty.pid", "");
    write_pid_file(".psyche-wrapper-big.pid", "4294967296");
    // Ignoring the stray byte would leave a valid dead pid, so this file shows that the whole
    // content is rejected.
    write_pid_file(".psyche-wrapper-bytes.pid", dead + "\xff");
    // The name fits, but it belongs to a directory, which must be neither counted nor reported.
    fs::create_directories(status() / ".psyche-wrapper-dir.pid");

    EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), true)),
              (std::vector<Row>{{"pid files", "pass", "0 wrapper pid files, all alive"}}));
    EXPECT_TRUE(fs::exists(status() / ".psyche-wrapper-a.PID"));
    EXPECT_TRUE(fs::exists(status() / "psyche-wrapper-a.pid"));
}

// The check succeeds with an empty list, without even a summary. The perch check differs: a plain
// file in place of the owlery gives it a warning row.
TEST_F(WrapperPidCheck, StatusThatIsARegularFileGivesNoRow) {
    write_text(status(), "");
    const auto rows = check_wrapper_pids(home.layout(), true);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_TRUE(rows->empty());
}

TEST_F(WrapperPidCheck, NameThatIsNotUnicodeIsShownReplacedAndRemovedByItsRealName) {
    const std::uint32_t dead = dead_pid();
    const fs::path real = status() / name_that_is_not_unicode(".psyche-wrapper-", ".pid");
    fs::create_directories(status());
    // Writing one character probes whether the file system takes such a name. The directory has to
    // exist before this, or the probe would fail for the wrong reason and skip the test.
    if (!std::ofstream(real).put('0')) GTEST_SKIP() << "this file system refuses names that are not Unicode";
    write_text(real, std::to_string(dead));

    // The row shows U+FFFD, in UTF-8 the bytes EF BF BD, where the name cannot be decoded. Removal
    // has to use the real path, since no file has the displayed name.
    EXPECT_EQ(rows_of(check_wrapper_pids(home.layout(), true)),
              (std::vector<Row>{{"pid:.psyche-wrapper-\xEF\xBF\xBD.pid", "warn",
                                 "dead pid " + std::to_string(dead) + " -- removed"}}));
    EXPECT_FALSE(fs::exists(real));
}

class StalePerchCheck : public ::testing::Test {
protected:
    TempHome home;
};

TEST_F(StalePerchCheck, EmptyOwleryPasses) {
    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), false)),
              (std::vector<Row>{{"stale perches", "pass", "0 active, 0 stale"}}));
    EXPECT_TRUE(fs::is_directory(home.owlery()));
}

// One living process is enough: "own" has no parent pid, "parent" has a dead pid beside a living
// parent, and "both" has two living ones. Repair must leave their ready markers alone.
TEST_F(StalePerchCheck, EitherLivingProcessKeepsAPerchActive) {
    ChildProcess alive;
    const std::uint32_t dead = dead_pid();
    make_ready_perch(home.perch("own"), info_json("listener", std::to_string(alive.pid())));
    make_ready_perch(home.perch("parent"), info_json("listener", std::to_string(dead), std::to_string(alive.pid())));
    make_ready_perch(home.perch("both"),
                     info_json("listener", std::to_string(alive.pid()), std::to_string(alive.pid())));

    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), true)),
              (std::vector<Row>{{"stale perches", "pass", "3 active, 0 stale"}}));
    EXPECT_TRUE(fs::exists(home.perch("parent") / "ready"));
}

TEST_F(StalePerchCheck, MissingOrDeadProcessesMakeAPerchStale) {
    const std::uint32_t dead = dead_pid();
    // A text pid counts as no pid, unlike in the online test.
    make_ready_perch(home.perch("text-pid"), info_json("live", "\"123\""));
    make_ready_perch(home.perch("dead-both"), info_json("listener", std::to_string(dead), std::to_string(dead)));
    // This perch gives two rows: its record cannot be read, and with no pid to be had from it the
    // perch is also stale.
    make_ready_perch(home.perch("invalid"), "{not json");

    auto rows = rows_of(check_stale_perches(home.layout(), false));
    // Directory listings come in no fixed order, so the rows are sorted, and the expected list is
    // written in sorted order.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<Row>{{"perch:dead-both", "warn", "stale (pid + parent_pid dead)"},
                                      {"perch:invalid", "warn", "info.json cannot be read"},
                                      {"perch:invalid", "warn", "stale (pid + parent_pid dead)"},
                                      {"perch:text-pid", "warn", "stale (pid + parent_pid dead)"}}));
}

// The quiet perch records a dead pid and would be stale if it were examined; without a ready
// marker it is not even counted.
TEST_F(StalePerchCheck, PerchesWithoutReadyAndPlainFilesAreNotExamined) {
    fs::create_directories(home.perch("quiet"));
    write_text(home.perch("quiet") / "info.json", info_json("listener", std::to_string(dead_pid())));
    write_text(home.owlery() / ".session-cache", "x\tquiet\n");

    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), false)),
              (std::vector<Row>{{"stale perches", "pass", "0 active, 0 stale"}}));
}

TEST_F(StalePerchCheck, StalePerchIsReportedAndLosesOnlyReadyByRepair) {
    struct Case {
        bool repair;
        std::optional<std::string> info;  // a stale perch with and without a record
        std::string detail;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, "stale (pid + parent_pid dead)"},
        {false, info_json("listener", std::to_string(dead_pid())), "stale (pid + parent_pid dead)"},
        {true, std::nullopt, "stale -- removed ready file"},
        {true, info_json("listener", std::to_string(dead_pid())), "stale -- removed ready file"},
    };
    // The same perch is built and removed in every pass. Leaving it would let a pass without a
    // record find the info.json of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail + (c.info ? " with a record" : " without a record"));
        make_ready_perch(home.perch("gone"), c.info);
        write_text(home.perch("gone") / "inbox", "hello");

        EXPECT_EQ(rows_of(check_stale_perches(home.layout(), c.repair)),
                  (std::vector<Row>{{"perch:gone", "warn", c.detail}}));
        // Repair takes away the ready marker and nothing else: a record stays if there was one,
        // none is made if not, and the inbox survives.
        EXPECT_EQ(fs::exists(home.perch("gone") / "ready"), !c.repair);
        EXPECT_EQ(fs::exists(home.perch("gone") / "info.json"), c.info.has_value());
        EXPECT_TRUE(fs::exists(home.perch("gone") / "inbox"));
        if (c.repair) {
            // Without its marker the perch is no longer examined.
            EXPECT_EQ(rows_of(check_stale_perches(home.layout(), true)),
                      (std::vector<Row>{{"stale perches", "pass", "0 active, 0 stale"}}));
        }
        fs::remove_all(home.perch("gone"));
    }
}

TEST_F(StalePerchCheck, OwleryThatCannotBeListedGivesOneWarning) {
    // The home has to exist before a plain file can be put where the owlery directory belongs.
    fs::create_directories(home.home());
    write_text(home.owlery(), "");

    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), true)),
              (std::vector<Row>{{"stale perches", "warn", "could not read owlery directory"}}));
}

TEST_F(StalePerchCheck, PerchNameThatIsNotUnicodeIsRepairedInItsRealDirectory) {
    // As with pid files, the row shows a replaced name while repair works on the real directory.
    // The last check makes sure that no second directory appears under the displayed name.
    const fs::path real = home.owlery() / name_that_is_not_unicode("owl-");
    if (!can_create_directory(real)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
    make_ready_perch(real, std::nullopt);

    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), true)),
              (std::vector<Row>{{"perch:owl-\xEF\xBF\xBD", "warn", "stale -- removed ready file"}}));
    EXPECT_FALSE(fs::exists(real / "ready"));
    EXPECT_FALSE(fs::exists(home.owlery() / "owl-\xEF\xBF\xBD"));
}

// The row carries the link's name, "linked", and not that of the directory it leads to.
TEST_F(StalePerchCheck, LinkedPerchDirectoryIsFollowed) {
    if (!byte_string_paths) GTEST_SKIP() << "links need privileges here";
    const fs::path target = home.root() / "elsewhere";
    make_ready_perch(target, std::nullopt);
    fs::create_directories(home.owlery());
    fs::create_directory_symlink(target, home.perch("linked"));

    EXPECT_EQ(rows_of(check_stale_perches(home.layout(), false)),
              (std::vector<Row>{{"perch:linked", "warn", "stale (pid + parent_pid dead)"}}));
}

TEST_F(StalePerchCheck, RecordsThatCannotBeReadAreReported) {
    // Stop keeps such a perch while messages wait in it; the doctor says why
    // it stays. A perch without any record (made by a send) is normal. None
    // of them is stale, so the summary row stays beside them.
    for (const auto& [id, record] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""}, {"cut", R"({"owl_id":"cut","sta)"}, {"not-json", "not json"}}) {
        // None of these perches gets a ready marker, so they are not judged stale, yet their
        // records are still read. The three contents are an empty file, JSON cut off in the middle
        // and text that is no JSON.
        fs::create_directories(home.perch(id));
        write_text(home.perch(id) / "info.json", record);
    }
    // A perch with no record at all must add no row, unlike one whose record is there but
    // unreadable.
    fs::create_directories(home.perch("no-record"));
    auto rows = rows_of(check_stale_perches(home.layout(), true));
    std::ranges::sort(rows);
    EXPECT_EQ(rows, (std::vector<Row>{{"perch:cut", "warn", "info.json cannot be read"},
                                      {"perch:empty", "warn", "info.json cannot be read"},
                                      {"perch:not-json", "warn", "info.json cannot be read"},
                                      {"stale perches", "pass", "0 active, 0 stale"}}));
    // Repair was on, and a damaged record must still be kept.
    EXPECT_TRUE(fs::exists(home.perch("cut") / "info.json"));
}

}  // namespace
}  // namespace qov::testing
