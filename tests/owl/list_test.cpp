/*
 * These tests list the perches of a temporary owlery and check which rows appear, under which
 * heading and in what order. A perch is built from a ready marker and a record with a state and a
 * pid; together with whether that process or its parent is alive, they decide between online,
 * offline and no row at all. Filters then narrow the rows by state. Listing also opens the spool
 * of each perch it shows, to count waiting messages, which creates a missing spool, so several
 * tests look at the disk afterwards.
 */
#include "owl/list.h"

#include "common/spool.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "support/file_names.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;
using testing::write_info;
using testing::write_text;

// Keeps the order of the rows, so comparing the ids also checks how they are sorted.
std::vector<std::string> ids(const std::vector<AgentInfo>& rows) {
    std::vector<std::string> result;
    for (const AgentInfo& row : rows) result.push_back(row.id);
    return result;
}

class ListTest : public ::testing::Test {
protected:
    // A perch with a ready marker and, when `state` is not empty, a record
    // naming this (live) test process.
    fs::path online_perch(const std::string& id, const std::string& state = "") {
        const fs::path perch = home_.perch(id);
        write_text(perch / "ready", "");
        // The test's own pid is certain to be alive while the test runs, so no child process is
        // needed to make a perch count as online.
        if (!state.empty()) write_info(perch, state, std::to_string(platform::current_process_id()));
        return perch;
    }

    ListOutcome list(bool online_only = false, bool live_only = false, bool include_psyches = false) {
        auto outcome = list_result(home_.layout(), online_only, live_only, include_psyches);
        // ASSERT macros need a function that returns void, so a failure is recorded here and an
        // empty outcome returned. Tests therefore check the number of rows before they index into
        // them.
        if (!outcome) ADD_FAILURE() << outcome.error();
        return outcome.value_or(ListOutcome{});
    }

    TempHome home_;
};

TEST_F(ListTest, EmptyOwleryGivesTwoEmptyLists) {
    fs::create_directories(home_.owlery());
    const auto outcome = list();
    // Both keys are present even when there is nothing to list.
    EXPECT_EQ(to_json(outcome).value_or(""), R"({"online":[],"offline":[]})");
}

TEST_F(ListTest, ReadyMarkerAloneIsAnUnknownOnlineOwlWithANewSpool) {
    online_perch("bare");
    const auto outcome = list();
    ASSERT_EQ(outcome.online.size(), 1u);
    const AgentInfo& row = outcome.online[0];
    EXPECT_EQ(row.id, "bare");
    // Without a record there is no state to report and no pid to test, yet the marker alone keeps
    // the perch online.
    EXPECT_EQ(row.state, "unknown");
    EXPECT_TRUE(row.online);
    EXPECT_FALSE(row.is_live);
    EXPECT_EQ(row.pending, 0u);
    EXPECT_TRUE(outcome.offline.empty());
    // Counting the pending messages opens the spool, and opening creates it.
    EXPECT_TRUE(fs::exists(home_.perch("bare") / "spool.db"));
}

TEST_F(ListTest, RowsAreSortedByNameBytes) {
    for (const char* id : {"b", "a", "ab", "\xC3\xA9"}) online_perch(id);
    // The last name starts with byte C3, which sorts after the ASCII letters only if bytes are
    // compared as unsigned. "B" is 42 in hexadecimal, so it goes before "a" at 61.
    std::vector<std::string> expected{"a", "ab", "b", "\xC3\xA9"};
    // Upper case sorts first; a file system that folds case cannot hold
    // both "b" and "B".
    if (!fs::exists(home_.perch("B"))) {
        online_perch("B");
        expected.insert(expected.begin(), "B");
    }
    EXPECT_EQ(ids(list().online), expected);
}

TEST_F(ListTest, OfflineRowsNeedARecord) {
    // This perch has a record but no marker, the next has neither, and the third has a marker
    // whose process is dead. The first and third become offline rows, while the second gives none.
    write_info(home_.perch("resting"), "capsule", std::to_string(testing::dead_pid()));
    fs::create_directories(home_.perch("empty"));
    const fs::path stale = online_perch("stale");
    write_info(stale, "listener", std::to_string(testing::dead_pid()));

    const auto outcome = list();
    EXPECT_TRUE(outcome.online.empty());
    ASSERT_EQ(ids(outcome.offline), (std::vector<std::string>{"resting", "stale"}));
    // The state still comes from the record, although its process is gone.
    EXPECT_EQ(outcome.offline[0].state, "capsule");
    EXPECT_FALSE(outcome.offline[0].online);
    EXPECT_FALSE(fs::exists(home_.perch("empty") / "spool.db"));  // no row, no spool

    // The first argument asks for online rows alone, which drops the two offline rows seen above.
    EXPECT_TRUE(list(true).online.empty());
    EXPECT_TRUE(list(true).offline.empty());
}

TEST_F(ListTest, LiveParentKeepsAnOwlOnline) {
    ChildProcess parent;
    const fs::path perch = online_perch("child");
    // The last argument is the parent's pid. The recorded process is dead, so the living parent is
    // all that keeps the perch online.
    write_info(perch, "listener", std::to_string(testing::dead_pid()), std::to_string(parent.pid()));
    EXPECT_EQ(ids(list().online), std::vector<std::string>{"child"});
}

TEST_F(ListTest, StateAndLiveFilters) {
    // Each perch is named after its state, so the expected ids below are also the expected states.
    for (const char* state : {"listener", "capsule", "live", "psyche", "spine", "touch", "working"}) {
        online_perch(state, state);
    }
    struct Case {
        bool live_only;
        bool include_psyches;
        std::vector<std::string> expected;
    };
    // By default capsule, listener and live are shown. Psyches have to be asked for, and spine,
    // touch and working stay hidden in every case. The live filter is the stronger one: asking for
    // psyches as well adds nothing to it.
    const Case cases[] = {
        {false, false, {"capsule", "listener", "live"}},
        {false, true, {"capsule", "listener", "live", "psyche"}},
        {true, false, {"live"}},
        {true, true, {"live"}},
    };
    for (const Case& c : cases) {
        const auto outcome = list(false, c.live_only, c.include_psyches);
        EXPECT_EQ(ids(outcome.online), c.expected) << c.live_only << c.include_psyches;
        for (const AgentInfo& row : outcome.online) {
            EXPECT_EQ(row.state, row.id);
            // This flag follows the recorded state, not whether the process is alive: all these
            // perches name the same running process, but just one has the state "live".
            EXPECT_EQ(row.is_live, row.id == "live");
        }
    }
    // Filtered perches are never opened.
    EXPECT_FALSE(fs::exists(home_.perch("working") / "spool.db"));
}

TEST_F(ListTest, OnlyDirectoriesCountAndLinksAreFollowed) {
    online_perch("real", "listener");
    fs::create_directories(home_.owlery());
    write_text(home_.owlery() / ".session-cache", "s\treal\n");
    write_text(home_.owlery() / "stray-file", "");
    std::vector<std::string> expected{"real"};
    // Links need privileges on some platforms.
    if (testing::byte_string_paths) {
        // A link to a directory gets a row of its own under the link's name, so one perch can
        // appear twice. The link to a plain file below is ignored, like the file itself.
        fs::create_directory_symlink(home_.perch("real"), home_.owlery() / "via-link");
        fs::create_symlink(home_.owlery() / "stray-file", home_.owlery() / "file-link");
        expected.push_back("via-link");
    }
    EXPECT_EQ(ids(list().online), expected);
}

TEST_F(ListTest, PendingCountsWaitingMessagesAndIsZeroWhenSpoolFails) {
    online_perch("busy", "listener");
    ASSERT_TRUE(enqueue_message(home_.layout(), "busy", "x", "one"));
    ASSERT_TRUE(enqueue_message(home_.layout(), "busy", "x", "two"));
    // A directory where the spool file belongs makes opening fail. The perch must still be listed,
    // with a count of zero, instead of failing the whole list.
    fs::create_directories(home_.perch("broken") / "spool.db");
    write_info(home_.perch("broken"), "listener", std::to_string(platform::current_process_id()));
    write_text(home_.perch("broken") / "ready", "");

    const auto outcome = list();
    ASSERT_EQ(ids(outcome.online), (std::vector<std::string>{"broken", "busy"}));
    // "broken" sorts before "busy", so the first row is the one with the unreadable spool.
    EXPECT_EQ(outcome.online[0].pending, 0u);
    EXPECT_EQ(outcome.online[1].pending, 2u);
}

TEST_F(ListTest, NameThatIsNotUnicodeIsShownRepairedButCountedThroughItsRealSpool) {
    const fs::path real = home_.owlery() / testing::name_that_is_not_unicode("owl-");
    if (!testing::can_create_directory(real)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
    write_text(real / "ready", "");
    write_info(real, "listener", std::to_string(platform::current_process_id()));
    // Where names are bytes the real name reaches the spool; where they are
    // UTF-16 no text names it exactly, and its spool counts as unreadable.
    const auto exact = platform::exact_path_text(real.filename());
    if (exact) {
        // The message goes in under the exact name. Had the listing looked for the spool under the
        // repaired name, it would count 0 instead of 1.
        ASSERT_TRUE(enqueue_message(home_.layout(), *exact, "x", "waiting"));
    }

    const auto outcome = list();
    ASSERT_EQ(outcome.online.size(), 1u);
    EXPECT_EQ(outcome.online[0].id, "owl-\uFFFD");
    EXPECT_EQ(outcome.online[0].pending, exact ? 1u : 0u);
    // Opening a spool under the repaired name would have created this perch as a side effect.
    EXPECT_FALSE(fs::exists(home_.perch("owl-\uFFFD")));
    // JSON text has to be valid Unicode, which the repaired id is and the raw name is not.
    EXPECT_TRUE(to_json(outcome).has_value());
}

TEST_F(ListTest, OwleryThatCannotBeReadGivesTwoEmptyLists) {
    fs::create_directories(home_.home());
    write_text(home_.owlery(), "not a directory");
    // A plain file stands where the owlery should be. That counts as having no perches, not as an
    // error, so the result must hold a value with both lists empty.
    const auto outcome = list_result(home_.layout(), false, false, false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->online.empty());
    EXPECT_TRUE(outcome->offline.empty());
}

}  // namespace
}  // namespace qov
