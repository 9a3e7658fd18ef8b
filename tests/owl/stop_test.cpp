/*
 * Drives stop_result on perches laid out as files in a temporary home, and judges it by the
 * returned outcome, the files left behind and whether child processes ended. A test writes its
 * perches and session cache first, stops one id or all of them, then compares tree() or
 * session_cache() with what must survive. The recorded state picks the path: a listener's perch is
 * reset and keeps its record, while one that is working, unreadable or unrecorded is removed,
 * unless its spool still holds messages or cannot be read. The home is shared only by the steps of
 * a single test, since gtest builds a new fixture for each.
 */
#include "owl/stop.h"

#include "common/spool.h"

#include "platform/processes.h"
#include "support/file_names.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ChildProcess;
using testing::read_text;
using testing::TempHome;
using testing::write_info;
using testing::write_text;

// Every path below `root`, relative to it, sorted; links are not entered.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // generic_string writes "/" on every platform, so expected entries such as "inbox/.msg"
        // match everywhere.
        paths.push_back(fs::relative(entry.path(), root).generic_string());
    }
    // Directory iteration has no fixed order; without the sort the comparisons with literal lists
    // would fail at random.
    std::ranges::sort(paths);
    return paths;
}

class StopTest : public ::testing::Test {
protected:
    // A perch in full use: markers, spool, inbox of message and other files.
    fs::path busy_perch(const std::string& id, const std::string& state, const std::string& pid_json) {
        const fs::path perch = home_.perch(id);
        // pid_json goes into the record as JSON, so the caller chooses its type as well: 1 is a
        // number, "\"not a number\"" a string.
        write_info(perch, state, pid_json);
        // The spool's "x" is no SQLite database, so a test that expects the whole perch to go has
        // to delete spool.db first.
        for (const char* name : {"ready", "poison", ".idle-ready", ".has-messages", "spool.db"}) {
            write_text(perch / name, "x");
        }
        // A reset takes only 1.msg and 4.msg. The others are near misses that must stay:
        // upper-case extension, another extension, nothing before the dot, a further suffix.
        for (const char* name : {"1.msg", "2.MSG", "note.txt", ".msg", "3.msg.bak", "4.msg"}) {
            write_text(perch / "inbox" / name, "x");
        }
        // A directory with a message's name: clearing the inbox must neither remove it nor descend
        // to 5.msg.
        fs::create_directories(perch / "inbox" / "nested.msg");
        write_text(perch / "inbox" / "nested.msg" / "5.msg", "x");
        return perch;
    }

    std::string session_cache() const { return read_text(home_.owlery() / ".session-cache"); }

    TempHome home_;
};

TEST_F(StopTest, ArgumentErrorsCreateNothing) {
    const auto missing = stop_result(home_.layout(), std::nullopt, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "stop requires an ID or --all");

    // The s suffix keeps the NUL byte. As a plain literal, "a\0b" would be cut to "a", which is a
    // valid id.
    for (const std::string& id : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "a:b"s, "a\0b"s}) {
        const auto result = stop_result(home_.layout(), id, false);
        ASSERT_FALSE(result) << id;
        EXPECT_TRUE(result.error().text().starts_with("invalid owl id")) << result.error();
    }
    // Not even the home exists, so arguments have to be checked before any directory is made.
    EXPECT_FALSE(fs::exists(home_.home()));
}

TEST_F(StopTest, InvalidIdLeavesNeighbouringPerchesAlone) {
    // "a\0b" would reach the perch "a" through the file system, "a/b" its inbox.
    const fs::path perch = busy_perch("a", "working", "1");
    // Gives "a/b" a real directory to hit; otherwise leaving it alone would prove nothing.
    fs::create_directories(perch / "b");
    const auto before = tree(home_.owlery());
    for (const std::string& id : {"a\0b"s, "a/b"s, "a/inbox"s, ".."s})
        EXPECT_FALSE(stop_result(home_.layout(), id, false));
    EXPECT_EQ(tree(home_.owlery()), before);
}

TEST_F(StopTest, ResetKeepsRecordSpoolAndForeignInboxFiles) {
    // The pid is a string and names no process, yet the perch is still reset: the listener state
    // decides that, not the pid.
    const fs::path perch = busy_perch("agent1", "listener", "\"not a number\"");
    const auto outcome = stop_result(home_.layout(), "agent1", false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(to_json(*outcome).value_or(""), R"({"stopped":["agent1"],"mode":"single"})");
    // Gone are the four markers and the two messages; the record, the spool and everything else in
    // the inbox remain.
    EXPECT_EQ(tree(perch),
              (std::vector<std::string>{"inbox", "inbox/.msg", "inbox/2.MSG", "inbox/3.msg.bak", "inbox/nested.msg",
                                        "inbox/nested.msg/5.msg", "inbox/note.txt", "info.json", "spool.db"}));
}

TEST_F(StopTest, WorkingOrUnreadablePerchIsRemovedWhole) {
    busy_perch("worker", "working", "1");
    busy_perch("nameless", "listener", "1");
    // Replaces a valid listener record, so the state can no longer be read and the perch is
    // removed instead of reset.
    write_text(home_.perch("nameless") / "info.json", "{not json");
    // Nothing waits in them: no spool (one that cannot be read is kept).
    fs::remove(home_.perch("worker") / "spool.db");
    fs::remove(home_.perch("nameless") / "spool.db");
    fs::create_directories(home_.perch("bare"));
    for (const char* id : {"worker", "nameless", "bare"}) {
        ASSERT_TRUE(stop_result(home_.layout(), id, false));
        EXPECT_FALSE(fs::exists(home_.perch(id))) << id;
    }
}

TEST_F(StopTest, RecordedProcessIsKilledButNotForATextPid) {
    ChildProcess owl;
    ChildProcess bystander;
    write_info(home_.perch("numeric"), "listener", std::to_string(owl.pid()));
    // The same kind of live pid as above, but quoted: only the JSON type differs, and that alone
    // must spare the process.
    write_info(home_.perch("textual"), "listener", "\"" + std::to_string(bystander.pid()) + "\"");
    ASSERT_TRUE(stop_result(home_.layout(), "numeric", false));
    ASSERT_TRUE(stop_result(home_.layout(), "textual", false));
    EXPECT_TRUE(owl.wait_for_exit(2000));
    // Success here means the wait runs out, so the limit is short; each passing run spends it in
    // full.
    EXPECT_FALSE(bystander.wait_for_exit(200));
}

TEST_F(StopTest, OwnProcessIsNeverTerminated) {
    write_info(home_.perch("me"), "listener", std::to_string(platform::current_process_id()));
    ASSERT_TRUE(stop_result(home_.layout(), "me", false));  // still running to see this
    // Refusing to signal the recorded pid does not change the rest: the listener's perch is reset
    // and its record stays.
    EXPECT_TRUE(fs::exists(home_.perch("me") / "info.json"));
}

TEST_F(StopTest, OwlWithoutPerchIsReportedAndCreatesNoPerch) {
    fs::create_directories(home_.owlery());
    write_text(home_.owlery() / ".session-cache", "s1\tghost\ns2\tother\n");
    const auto outcome = stop_result(home_.layout(), "ghost", false);
    ASSERT_TRUE(outcome);
    // The outcome names the id that was asked for, even though there was no perch to stop.
    EXPECT_EQ(outcome->stopped, std::vector<std::string>{"ghost"});
    EXPECT_EQ(outcome->mode, StopMode::Single);
    EXPECT_FALSE(fs::exists(home_.perch("ghost")));
    EXPECT_EQ(session_cache(), "s2\tother\n");
}

TEST_F(StopTest, SessionCacheLosesOnlyTheOwlsLines) {
    struct Case {
        std::string before;
        std::string after;
    };
    // All cases stop "a". What follows the last tab must equal the id: "s3\tb\ta" goes, while
    // "s2\tba" and the tabless "a" stay, as does an empty line. Kept lines end in "\n": "\r\n" is
    // shortened and a missing final newline added. A "\r" with no "\n" after it is ordinary text,
    // so "s1\tb\r" becomes "s1\tb\r\n".
    const Case cases[] = {
        {"s1\ta\r\ns2\tb\r\ns3\ta\r\n", "s2\tb\n"},
        {"s1\ta\n\ns2\tba\ns3\tb\ta\na\ns4\tb", "\ns2\tba\na\ns4\tb\n"},
        {"s1\ta\n", ""},
        {"", ""},
        {"s1\tb\r", "s1\tb\r\n"},
    };
    for (const Case& c : cases) {
        write_text(home_.owlery() / ".session-cache", c.before);
        ASSERT_TRUE(stop_result(home_.layout(), "a", false));
        EXPECT_EQ(session_cache(), c.after) << c.before;
    }
    // Rewritten through a temporary file that does not stay behind.
    EXPECT_EQ(tree(home_.owlery()), std::vector<std::string>{".session-cache"});
}

TEST_F(StopTest, SessionCacheThatIsNotUtf8IsLeftAlone) {
    // The bytes FF and FE never occur in UTF-8. They sit in another owl's line, yet the line of
    // "a" must stay too: the file is either rewritten whole or not touched, and stop still
    // succeeds.
    const std::string cache = "s1\ta\n\xFF\xFE\tb\n";
    write_text(home_.owlery() / ".session-cache", cache);
    ASSERT_TRUE(stop_result(home_.layout(), "a", false));
    EXPECT_EQ(session_cache(), cache);
}

TEST_F(StopTest, PerchThatIsALinkIsStoppedAndOnlyTheLinkIsRemoved) {
    // The list and the doctor count a linked directory as a perch, so its owl
    // must be stoppable; removing such a perch removes the link alone.
    if (!testing::byte_string_paths) GTEST_SKIP() << "links need privileges here";
    ChildProcess owl;
    const fs::path listening = home_.root() / "listening";
    write_info(listening, "listener", std::to_string(owl.pid()));
    write_text(listening / "ready", "");
    // Has no info.json, so stop takes the removal path for it, where following the link would
    // delete keep.txt.
    const fs::path unrecorded = home_.root() / "unrecorded";
    write_text(unrecorded / "keep.txt", "x");
    fs::create_directories(home_.owlery());
    fs::create_directory_symlink(listening, home_.perch("linked"));
    fs::create_directory_symlink(unrecorded, home_.perch("linked-bare"));

    // The single stop handles only "linked"; the stop of all then meets it again with its owl
    // already ended, and "linked-bare" for the first time.
    for (const bool all : {false, true}) {
        const auto outcome =
            stop_result(home_.layout(), all ? std::nullopt : std::optional<std::string_view>("linked"), all);
        ASSERT_TRUE(outcome);
    }
    EXPECT_TRUE(owl.wait_for_exit(2000));
    EXPECT_FALSE(fs::exists(listening / "ready"));
    EXPECT_TRUE(fs::is_symlink(home_.perch("linked")));
    // symlink_status looks at the link itself. Plain exists would follow it and also answer false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_.perch("linked-bare"))));
    EXPECT_EQ(tree(unrecorded), std::vector<std::string>{"keep.txt"});
}

TEST_F(StopTest, PerchWithoutAUsableRecordKeepsItsSpoolWhileMessagesWait) {
    // Records as a crash, a careless script or a half-finished write leave them.
    const std::vector<std::optional<std::string>> records{std::nullopt, "", R"({"owl_id":"v","sta)", "not json",
                                                          testing::info_json("working", "0")};
    for (const bool all : {false, true}) {
        // Each record gets two perches that differ only in their spool: one with an unread
        // message, one with its message already delivered.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string waiting = "waiting-" + std::to_string(i);
            const std::string empty = "empty-" + std::to_string(i);
            for (const auto& id : {waiting, empty}) {
                fs::create_directories(home_.perch(id));
                // nullopt leaves the perch without info.json, whereas "" writes an empty file;
                // both must count as unusable.
                if (records[i]) write_text(home_.perch(id) / "info.json", *records[i]);
                write_text(home_.perch(id) / "ready", "");
            }
            ASSERT_TRUE(enqueue_message(home_.layout(), waiting, "u", "precious"));
            ASSERT_TRUE(enqueue_message(home_.layout(), empty, "u", "read already"));
            // Leaves a readable database with nothing pending, unlike an unreadable spool, which
            // would keep the perch.
            testing::SqliteFile(home_.perch(empty) / "spool.db").execute("UPDATE messages SET delivered = 1");
            if (!all) {
                ASSERT_TRUE(stop_result(home_.layout(), waiting, false));
                ASSERT_TRUE(stop_result(home_.layout(), empty, false));
            }
        }
        // Called once after the loop, so a single stop has to sort out all ten perches together.
        if (all) {
            ASSERT_TRUE(stop_result(home_.layout(), std::nullopt, true));
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string waiting = "waiting-" + std::to_string(i);
            const auto count = pending_count(home_.layout(), waiting);
            ASSERT_TRUE(count) << waiting;
            EXPECT_EQ(*count, 1) << waiting << (all ? " (all)" : "");
            EXPECT_FALSE(fs::exists(home_.perch(waiting) / "ready")) << waiting;
            EXPECT_FALSE(fs::exists(home_.perch("empty-" + std::to_string(i)))) << i << (all ? " (all)" : "");
        }
        // The second pass reuses the ids. Without this, waiting-0 would hold two messages and the
        // count of 1 would fail.
        fs::remove_all(home_.owlery());
    }
}

TEST_F(StopTest, IdNamingAFileOfTheOwleryTouchesNothing) {
    write_text(home_.owlery() / ".registry", "the registry");
    write_text(home_.owlery() / "notes", "mine");
    write_text(home_.owlery() / ".session-cache", "s1\t.registry\ns2\tother\n");
    // Both pass as ids but name regular files, so the removal of a perch without a record must not
    // apply to them.
    for (const char* id : {".registry", "notes"}) {
        const auto outcome = stop_result(home_.layout(), id, false);
        ASSERT_TRUE(outcome) << id;
        EXPECT_EQ(outcome->stopped, std::vector<std::string>{id});
    }
    EXPECT_EQ(read_text(home_.owlery() / ".registry"), "the registry");
    EXPECT_EQ(read_text(home_.owlery() / "notes"), "mine");
    // As for any id without a perch, its session-cache lines go.
    EXPECT_EQ(session_cache(), "s2\tother\n");
}

TEST_F(StopTest, AllInEmptyOwleryDeletesTheSessionCache) {
    write_text(home_.owlery() / ".session-cache", "s1\ta\n");
    // With all set, the given id is ignored: mode is "all" and agent1 is not listed.
    const auto outcome = stop_result(home_.layout(), "agent1", true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(to_json(*outcome).value_or(""), R"({"stopped":[],"mode":"all"})");
    // Stopping all deletes the file outright, where a single stop would leave an empty one.
    EXPECT_FALSE(fs::exists(home_.owlery() / ".session-cache"));
}

TEST_F(StopTest, AllEndsEveryOwlAndResetsOrRemovesItsPerch) {
    ChildProcess listener;
    ChildProcess worker;
    busy_perch("listener", "listener", std::to_string(listener.pid()));
    busy_perch("worker", "working", std::to_string(worker.pid()));
    // Nothing waits for the worker: no spool (one that cannot be read is kept).
    fs::remove(home_.perch("worker") / "spool.db");
    fs::create_directories(home_.perch("bare"));
    // A name with no exact UTF-8 form, where the file system can hold one.
    const bool odd_name = testing::can_create_directory(home_.owlery() / testing::name_that_is_not_unicode("owl-"));
    write_text(home_.owlery() / ".registry", "kept");

    const auto outcome = stop_result(home_.layout(), std::nullopt, true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->mode, StopMode::All);
    auto stopped = outcome->stopped;
    // Sorted because the order in which perches are stopped is not part of the result.
    std::ranges::sort(stopped);
    // The odd name is reported with U+FFFD in place of what has no UTF-8 form. Its directory must
    // still be gone from the tree below, so removal cannot go by the reported text.
    const std::vector<std::string> expected = odd_name
                                                  ? std::vector<std::string>{"bare", "listener", "owl-\uFFFD", "worker"}
                                                  : std::vector<std::string>{"bare", "listener", "worker"};
    EXPECT_EQ(stopped, expected);

    EXPECT_TRUE(listener.wait_for_exit(2000));
    EXPECT_TRUE(worker.wait_for_exit(2000));
    // .registry is a file, not a perch: it is neither listed as stopped nor removed. Only the
    // listener's perch remains, reset just as by a single stop.
    EXPECT_EQ(tree(home_.owlery()),
              (std::vector<std::string>{".registry", "listener", "listener/inbox", "listener/inbox/.msg",
                                        "listener/inbox/2.MSG", "listener/inbox/3.msg.bak", "listener/inbox/nested.msg",
                                        "listener/inbox/nested.msg/5.msg", "listener/inbox/note.txt",
                                        "listener/info.json", "listener/spool.db"}));
    EXPECT_FALSE(fs::exists(home_.perch("listener") / "poison"));
}

}  // namespace
}  // namespace qov
