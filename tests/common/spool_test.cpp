/*
 * Checks the storing side of a perch's spool: enqueue_message, the count of pending messages, the
 * totals and the conversion of a clock time to Unix seconds. The calls take a layout and an id and
 * share no open handle; what connects them is spool.db in the perch, which they create when it is
 * missing. Tests look at that file, or prepare it, through a separate SQLite connection. Storing
 * also sets the .has-messages marker, which counting leaves alone.
 */
#include "common/spool.h"

#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::SqliteFile;
using testing::TempHome;
using testing::write_text;

// Compared as exact text with what sqlite_master keeps, so layout counts too. It holds for newly
// made spools only; an upgraded one is checked by its columns instead.
const std::string expected_schema =
    "CREATE TABLE messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0,\n"
    "            deferred INTEGER NOT NULL DEFAULT 0\n"
    "        )";

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SpoolTest : public ::testing::Test {
protected:
    fs::path spool_file(const std::string& id) const { return home_.perch(id) / "spool.db"; }

    TempHome home_;
};

TEST_F(SpoolTest, EnqueueCreatesPerchSpoolTableAndMarker) {
    ASSERT_FALSE(fs::exists(home_.owlery()));

    // The message gets its time inside the call, so the test can only enclose it between two
    // readings of the clock.
    const auto before = seconds_now();
    ASSERT_TRUE(enqueue_message(home_.layout(), "owl-a", "", "hello"));
    const auto after = seconds_now();

    EXPECT_TRUE(fs::is_directory(home_.perch("owl-a")));
    ASSERT_TRUE(fs::is_regular_file(spool_file("owl-a")));
    ASSERT_TRUE(fs::is_regular_file(home_.perch("owl-a") / ".has-messages"));
    EXPECT_EQ(fs::file_size(home_.perch("owl-a") / ".has-messages"), 0u);

    SqliteFile spool(spool_file("owl-a"));
    // The table definition and the journal mode are stored in the file, so this separate
    // connection sees what the call left behind.
    EXPECT_EQ(spool.text("SELECT sql FROM sqlite_master WHERE name = 'messages'"), expected_schema);
    EXPECT_EQ(spool.text("PRAGMA journal_mode"), "wal");

    const auto rows = spool.rows(
        "SELECT id, typeof(from_id), from_id, body, created_at, ttl_seconds, delivered, deferred FROM messages");
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.front();
    EXPECT_EQ(row[0], "1");
    EXPECT_EQ(row[1], "text");  // the empty sender is stored as text, not NULL
    EXPECT_EQ(row[2], "");
    EXPECT_EQ(row[3], "hello");
    const auto created_at = std::stoll(row[4].value());
    EXPECT_GE(created_at, before);
    EXPECT_LE(created_at, after);
    EXPECT_EQ(row[5], "0");
    EXPECT_EQ(row[6], "0");
    EXPECT_EQ(row[7], "0");
}

TEST_F(SpoolTest, EnqueueKeepsEveryMessageAndEmptiesAnExistingMarker) {
    const auto marker = home_.perch("owl-b") / ".has-messages";
    // A marker with content, so that the test can tell emptying it from merely leaving it in
    // place.
    write_text(marker, "left over by someone");

    ASSERT_TRUE(enqueue_message(home_.layout(), "owl-b", "sender", "same text\nwith a line feed"));
    // The same sender and text again: equal messages are not merged, and each gets its own id.
    ASSERT_TRUE(enqueue_message(home_.layout(), "owl-b", "sender", "same text\nwith a line feed"));

    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(read_text(marker), "");
    SqliteFile spool(spool_file("owl-b"));
    const auto rows = spool.rows("SELECT id, from_id, body FROM messages ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[1][0], "2");
    for (const auto& row : rows) {
        EXPECT_EQ(row[1], "sender");
        EXPECT_EQ(row[2], "same text\nwith a line feed");
    }
}

// The expiry second of a message is the last second it is pending. Rows are
// written relative to the current second; a case that straddles a change of
// second is run again so that the boundary is tested exactly.
TEST_F(SpoolTest, PendingCountAppliesTheLifetimeRule) {
    struct Case {
        const char* name;
        std::int64_t age;  // seconds before now
        std::int64_t ttl_seconds;
        int delivered;
        std::int64_t expected;
    };
    // A message is pending while created_at + ttl_seconds is not before now. With an age and a
    // lifetime of 60 the sum is exactly now, which still counts; with an age of 61 it is one
    // second earlier. Created 30 seconds ahead with a lifetime of 10, it lasts until now + 40. A
    // lifetime of 0 or less never ends.
    const std::vector<Case> cases = {
        {"no-lifetime-however-old", 10'000'000, 0, 0, 1},
        {"expiry-second-is-now", 60, 60, 0, 1},
        {"expired-one-second-ago", 61, 60, 0, 0},
        {"negative-lifetime-never-expires", 10'000'000, -5, 0, 1},
        {"delivered", 0, 0, 1, 0},
        {"delivered-any-non-zero-value", 0, 0, 7, 0},
        {"created-in-the-future", -30, 10, 0, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // This also creates the spool and its table, which the SQL below needs.
        ASSERT_EQ(pending_count(home_.layout(), test.name), 0);
        std::expected<std::int64_t, Error> count;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto now = seconds_now();
            {
                SqliteFile spool(spool_file(test.name));
                // A repeated attempt must not count the row of the one before.
                spool.execute("DELETE FROM messages");
                spool.execute(
                    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered) VALUES ('f', 'b', " +
                    std::to_string(now - test.age) + ", " + std::to_string(test.ttl_seconds) + ", " +
                    std::to_string(test.delivered) + ")");
            }
            count = pending_count(home_.layout(), test.name);
            // An unchanged second means that the row and the count used the same now. Otherwise
            // the age is off by one and the case is run again; after five attempts the last count
            // is judged as it is.
            if (seconds_now() == now) break;
        }
        ASSERT_TRUE(count) << count.error().text();
        EXPECT_EQ(*count, test.expected);
    }
}

TEST_F(SpoolTest, SpoolStatsCountsEveryRowAndCharactersNotBytes) {
    // A spool that does not exist yet gives zeros, not an error.
    const auto empty = spool_stats(home_.layout(), "owl-c");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->messages, 0);
    EXPECT_EQ(empty->total_length, 0);

    ASSERT_TRUE(enqueue_message(home_.layout(), "owl-c", "x", "h\xC3\xA9llo"));  // five characters, six bytes
    ASSERT_TRUE(enqueue_message(home_.layout(), "owl-c", "x", "abc"));
    // Delivered messages still count in the totals: 5 + 3 = 8 characters in two messages, while
    // only one message is pending.
    SqliteFile(spool_file("owl-c")).execute("UPDATE messages SET delivered = 1 WHERE id = 1");

    const auto stats = spool_stats(home_.layout(), "owl-c");
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(stats->messages, 2);
    EXPECT_EQ(stats->total_length, 8);
    EXPECT_EQ(pending_count(home_.layout(), "owl-c"), 1);
}

TEST_F(SpoolTest, LookupsOnAPerchlessIdCreateAnEmptySpool) {
    EXPECT_EQ(pending_count(home_.layout(), "fresh-1"), 0);
    const auto stats = spool_stats(home_.layout(), "fresh-2");
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(stats->messages, 0);
    EXPECT_EQ(stats->total_length, 0);

    for (const char* id : {"fresh-1", "fresh-2"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fs::is_regular_file(spool_file(id)));
        // The marker says that messages wait, so creating an empty spool must not leave one.
        EXPECT_FALSE(fs::exists(home_.perch(id) / ".has-messages"));
        SqliteFile spool(spool_file(id));
        EXPECT_EQ(spool.text("SELECT sql FROM sqlite_master WHERE name = 'messages'"), expected_schema);
    }
}

TEST_F(SpoolTest, OldSpoolGainsDeliveredAndDeferredColumns) {
    fs::create_directories(home_.perch("old"));
    const auto now = seconds_now();
    {
        SqliteFile spool(spool_file("old"));
        // The table as it was without the delivered and deferred columns, holding rows that have
        // to survive the upgrade.
        spool.execute(
            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL, "
            "body TEXT NOT NULL, created_at INTEGER NOT NULL, ttl_seconds INTEGER NOT NULL DEFAULT 0)");
        spool.execute("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES ('a', 'kept', " +
                      std::to_string(now - 1000) + ", 0)");
        spool.execute("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES ('a', 'lasting', " +
                      std::to_string(now) + ", 3600)");
        spool.execute("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES ('a', 'expired', " +
                      std::to_string(now - 1000) + ", 10)");
    }

    // "kept" has no lifetime and "lasting" has an hour left; "expired" ran out 1000 - 10 = 990
    // seconds ago.
    EXPECT_EQ(pending_count(home_.layout(), "old"), 2);

    SqliteFile spool(spool_file("old"));
    // Asks for the columns by name, because the table text of an upgraded spool need not match
    // expected_schema.
    EXPECT_EQ(
        spool.integer("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name IN ('delivered', 'deferred')"), 2);
    // All three old rows get the defaults, the expired one included: counting does not delete it.
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM messages WHERE delivered = 0 AND deferred = 0"), 3);
}

TEST_F(SpoolTest, FileThatIsNotADatabaseFails) {
    write_text(spool_file("broken"), std::string(4096, 'x'));

    const auto count = pending_count(home_.layout(), "broken");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().database_code(), 26);
    EXPECT_NE(count.error().text().find("file is not a database"), std::string::npos) << count.error().text();

    const auto stored = enqueue_message(home_.layout(), "broken", "x", "lost");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().database_code(), 26);
    // A marker here would announce a message that was never stored.
    EXPECT_FALSE(fs::exists(home_.perch("broken") / ".has-messages"));
    // The unreadable file is left byte for byte as it was, not replaced by a new spool.
    EXPECT_EQ(read_text(spool_file("broken")), std::string(4096, 'x'));
}

TEST_F(SpoolTest, PerchThatCannotBeCreatedIsAnIoError) {
    const auto blocked = home_.root() / "not-a-directory";
    // A regular file stands where a directory is needed, so making the perch below it fails.
    write_text(blocked, "a file where the owlery should be");

    const auto stored = enqueue_message(Layout::of_owlery(blocked), "owl-d", "x", "lost");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().cause());
    // The failure comes from the file system before SQLite is involved: there is a cause but no
    // database code.
    EXPECT_EQ(stored.error().database_code(), 0);
    EXPECT_NE(stored.error().text().find("cannot create perch directory"), std::string::npos) << stored.error().text();
    EXPECT_FALSE(pending_count(Layout::of_owlery(blocked), "owl-d"));
}

TEST(UnixSeconds, DropsTheFractionAndRejectsTimesBeforeTheEpoch) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(0))), 0);
    // 1999 milliseconds are 1 full second; the rest is dropped, not rounded.
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1);
    const auto before = unix_seconds(system_clock::time_point(milliseconds(-1500)));
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().kind(), ErrorKind::clock);
    EXPECT_EQ(before.error().text().rfind("System clock before UNIX epoch: ", 0), 0u) << before.error();
    // The error text gives the distance to the epoch as a positive number of seconds with nine
    // decimals: -1500 milliseconds become 1.500000000.
    EXPECT_NE(before.error().text().find("1.500000000"), std::string::npos) << before.error();
}

// Cases of one process run on worker threads of their own, each with its own
// connections to the same spool.
TEST_F(SpoolTest, ConcurrentWritersOnSeveralThreadsLoseNothing) {
    constexpr int writers = 4;
    constexpr int messages_each = 50;
    // One element for each thread, so the counters need no lock; they are read only after the
    // threads have ended.
    std::vector<int> failures(writers, 0);
    {
        // The inner block matters: a jthread joins when it is destroyed, so leaving the block
        // waits for all writers before anything is checked.
        std::vector<std::jthread> threads;
        for (int writer = 0; writer < writers; ++writer) {
            // writer is captured by value because the loop goes on changing it while the threads
            // run. What is captured by reference outlives the block.
            threads.emplace_back([&, writer] {
                for (int message = 0; message < messages_each; ++message) {
                    const auto body = "writer " + std::to_string(writer) + " message " + std::to_string(message);
                    if (!enqueue_message(home_.layout(), "shared", "writer", body)) ++failures[writer];
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<int>(writers, 0));
    SqliteFile spool(spool_file("shared"));
    // 4 * 50 = 200 different texts show that nothing was lost, and a highest id of 200 shows that
    // nothing was stored twice.
    EXPECT_EQ(spool.integer("SELECT COUNT(DISTINCT body) FROM messages"), writers * messages_each);
    EXPECT_EQ(spool.integer("SELECT MAX(id) FROM messages"), writers * messages_each);
}

}  // namespace
}  // namespace qov
