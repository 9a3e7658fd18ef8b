// Frames that arrived together are stored in one transaction, each row as the
// sender's spool road stores it; a store that fails keeps them for the next try,
// and frames that come while a store is under way wait behind it.

#include "owl/listener/group_commit.h"

#include "common/layout.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::SqliteFile;
using testing::TempHome;

class GroupCommitTest : public ::testing::Test {
protected:
    TempHome home;
    Layout layout{home.home()};
};

TEST_F(GroupCommitTest, StoresEverythingAddedInOneTransactionWithRowsLikeTheSpoolRoad) {
    GroupCommit batch;
    const auto now = GroupCommit::Clock::now();
    std::vector<IncomingMessage> first{{"alice", "one"}, {"", "two"}};
    std::vector<IncomingMessage> second{{"bob", "three"}};
    batch.add(first, 1, now);
    batch.add(second, 2, now);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(batch.size(), 3u);

    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto stored = batch.commit(layout, "bird");
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_TRUE(batch.empty());
    ASSERT_EQ(stored->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*stored)[i].message.id, static_cast<std::int64_t>(i + 1));
    // Each stored message names the connection it came on, for its acknowledgement.
    EXPECT_EQ((*stored)[0].connection, 1u);
    EXPECT_EQ((*stored)[1].connection, 1u);
    EXPECT_EQ((*stored)[2].connection, 2u);
    EXPECT_EQ((*stored)[2].message.from, "bob");
    EXPECT_EQ((*stored)[2].message.body, "three");
    EXPECT_GE((*stored)[0].message.created_at, before);
    EXPECT_LE((*stored)[0].message.created_at, after);

    SqliteFile spool(layout.spool("bird"));
    const auto rows =
        spool.rows("SELECT id, from_id, body, created_at, ttl_seconds, delivered, deferred FROM messages");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][1], "");
    EXPECT_EQ(rows[1][2], "two");
    EXPECT_EQ(rows[1][3], std::to_string((*stored)[1].message.created_at));
    for (const auto& row : rows) {
        EXPECT_EQ(row[4], "0");
        EXPECT_EQ(row[5], "0");
        EXPECT_EQ(row[6], "0");
    }
    // One commit: the sequence moved once per row and every row shares one second.
    EXPECT_EQ(spool.integer("SELECT COUNT(DISTINCT created_at) FROM messages"), 1);
    EXPECT_TRUE(fs::exists(layout.has_messages("bird")));
}

TEST_F(GroupCommitTest, AFailedStoreKeepsEveryFrameAndStoresNoneOfThem) {
    // A directory where the spool file belongs: the spool cannot be opened.
    fs::create_directories(layout.spool("bird"));
    GroupCommit batch;
    std::vector<IncomingMessage> frames{{"alice", "one"}, {"alice", "two"}};
    batch.add(frames, 1, GroupCommit::Clock::now());
    auto failed = batch.commit(layout, "bird");
    ASSERT_FALSE(failed);
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_FALSE(fs::exists(layout.has_messages("bird")));

    fs::remove(layout.spool("bird"));
    auto stored = batch.commit(layout, "bird");
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(stored->size(), 2u);
    EXPECT_TRUE(batch.empty());
}

TEST_F(GroupCommitTest, AnInsertThatFailsMidwayRollsTheWholeBatchBack) {
    ASSERT_TRUE(GroupCommit().commit(layout, "bird"));  // nothing to store: touches nothing
    EXPECT_FALSE(fs::exists(layout.perch("bird")));
    {
        GroupCommit batch;
        std::vector<IncomingMessage> frames{{"alice", "made the spool"}};
        batch.add(frames, 1, GroupCommit::Clock::now());
        ASSERT_TRUE(batch.commit(layout, "bird"));
    }
    // A trigger that refuses the second row of any batch.
    SqliteFile(layout.spool("bird"))
        .execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.body = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    GroupCommit batch;
    std::vector<IncomingMessage> frames{{"alice", "good"}, {"alice", "bad"}};
    batch.add(frames, 1, GroupCommit::Clock::now());
    ASSERT_FALSE(batch.commit(layout, "bird"));
    EXPECT_EQ(SqliteFile(layout.spool("bird")).integer("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(batch.size(), 2u);
}

// A sender that stopped waiting takes its frames back; frames held too long
// are found by the connections whose senders still wait for them.
TEST_F(GroupCommitTest, FramesAreWithdrawnAndFoundByTheirConnection) {
    GroupCommit batch;
    const auto start = GroupCommit::Clock::now();
    std::vector<IncomingMessage> early{{"a", "1"}, {"a", "2"}};
    std::vector<IncomingMessage> other{{"b", "3"}};
    std::vector<IncomingMessage> late{{"c", "4"}};
    batch.add(early, 1, start);
    batch.add(other, 2, start);
    batch.add(late, 3, start + std::chrono::seconds(10));

    const auto everyone = [](std::uint64_t) { return true; };
    EXPECT_EQ(batch.connections_waiting_since(start, everyone), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(batch.connections_waiting_since(start, [](std::uint64_t c) { return c != 1; }),
              (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(batch.count_waited_for([](std::uint64_t c) { return c != 2; }), 3u);

    EXPECT_EQ(batch.withdraw(1), 2u);
    EXPECT_EQ(batch.withdraw(1), 0u);
    auto stored = batch.commit(layout, "bird");
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].message.body, "3");
    EXPECT_EQ((*stored)[0].connection, 2u);
    EXPECT_EQ((*stored)[1].message.body, "4");
    EXPECT_EQ((*stored)[1].connection, 3u);
}

// While a store is under way (on the writer's thread) its frames stay put and
// cannot be withdrawn; new ones wait behind them, and a failed store puts its
// frames back ahead of the new ones, so the spool keeps the order of arrival.
TEST_F(GroupCommitTest, FramesHandedOverStayUntilTheirStoreEndsAndComeBackFirst) {
    GroupCommit batch;
    const auto now = GroupCommit::Clock::now();
    std::vector<IncomingMessage> first{{"a", "1"}, {"b", "22"}};
    batch.add(first, 1, now);
    EXPECT_EQ(batch.waiting_bytes(), 5u);
    const auto handed = batch.hand_over();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_TRUE(batch.under_way());
    EXPECT_EQ(batch.waiting_bytes(), 0u);

    std::vector<IncomingMessage> later{{"c", "333"}};
    batch.add(later, 2, now);
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.withdraw(1), 0u);  // beyond recall once handed over
    EXPECT_EQ(handed[1].body, "22");

    batch.not_stored();
    EXPECT_FALSE(batch.under_way());
    EXPECT_EQ(batch.waiting_bytes(), 9u);
    auto stored = batch.commit(layout, "bird");
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[0].message.body, "1");
    EXPECT_EQ((*stored)[0].connection, 1u);
    EXPECT_EQ((*stored)[2].message.body, "333");
    EXPECT_EQ((*stored)[2].connection, 2u);
    EXPECT_TRUE(batch.empty());

    // A withdrawal gives its bytes back, so the bound on what waits holds.
    std::vector<IncomingMessage> again{{"d", "4444"}};
    batch.add(again, 3, now);
    EXPECT_EQ(batch.withdraw(3), 1u);
    EXPECT_EQ(batch.waiting_bytes(), 0u);
}

}  // namespace
}  // namespace qov
