/*
 * Checks the reading side of a perch's spool: listing waiting messages, claiming them for one
 * reader, acknowledging them and keeping the .has-messages marker in step. The state shared by all
 * readers is the delivered column: 0 waits, 1 is taken, and a negative value is a claim, namely
 * the negated second at which the claim runs out. Tests store messages with enqueue_message,
 * rewrite rows by SQL instead of waiting for time to pass, and read the column back. A claim ends
 * by being released, marked as taken or running out.
 */
#include "common/spool_reading.h"

#include "common/spool.h"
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

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the order, so comparing with a list checks the sorting as well as the selection.
std::vector<std::int64_t> ids_of(const std::vector<SpoolMessage>& messages) {
    std::vector<std::int64_t> ids;
    for (const auto& message : messages) ids.push_back(message.id);
    return ids;
}

class SpoolReadingTest : public ::testing::Test {
protected:
    // Stores `count` messages from `from` for "bird"; the first gets id 1.
    void store(int count, const std::string& from = "cat") {
        for (int i = 0; i < count; ++i) {
            // A failed ASSERT in a helper leaves only the helper: the calling test goes on with
            // fewer messages than it asked for.
            ASSERT_TRUE(enqueue_message(home_.layout(), "bird", from, "message " + std::to_string(i)));
        }
    }

    // Each call gives a separate reader. Opening can fail or succeed without a spool, and both
    // throw here, because ASSERT cannot be used in a function that returns a value.
    OwnSpool open() {
        auto spool = OwnSpool::open(layout_, "bird");
        if (!spool || !*spool) throw std::runtime_error("the spool does not open");
        return std::move(**spool);
    }

    // The `delivered` value of every row, in id order.
    std::vector<std::int64_t> delivered() {
        SqliteFile spool(home_.perch("bird") / "spool.db");
        std::vector<std::int64_t> values;
        // Ordered by id, so in a fresh spool the element at index i belongs to message i + 1.
        for (const auto& row : spool.rows("SELECT delivered FROM messages ORDER BY id")) {
            values.push_back(std::stoll(row[0].value_or("0")));
        }
        return values;
    }

    void execute(const std::string& sql) { SqliteFile(home_.perch("bird") / "spool.db").execute(sql); }

    // A failed count becomes -1, which no real count can equal.
    std::int64_t pending() { return pending_count(home_.layout(), "bird").value_or(-1); }

    TempHome home_;
    // Built from home_, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    Layout layout_{home_.home()};
};

TEST_F(SpoolReadingTest, OpeningCreatesNothing) {
    auto missing = OwnSpool::open(layout_, "bird");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);
    EXPECT_EQ(missing.error().text(), "owl bird has no perch");
    EXPECT_FALSE(fs::exists(home_.perch("bird")));

    fs::create_directories(home_.perch("bird"));
    // A perch without a spool file is not an error: the call succeeds and holds no spool. Only a
    // missing perch is not_found.
    auto empty = OwnSpool::open(layout_, "bird");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_FALSE(*empty);
    EXPECT_TRUE(fs::is_empty(home_.perch("bird")));
}

TEST_F(SpoolReadingTest, WaitingIsWhatPendingCountCountsOldestFirstAfterAnIdUpToALimit) {
    store(6);
    const auto now = seconds_now();
    // 2 taken, 3 expired long ago, 4 expires in a minute, 5 never (negative lifetime).
    execute("UPDATE messages SET delivered = 1 WHERE id = 2");
    // Message 3 ran out 600 - 60 = 540 seconds ago, message 4 has its full 60 seconds left.
    execute("UPDATE messages SET ttl_seconds = 60, created_at = " + std::to_string(now - 600) + " WHERE id = 3");
    execute("UPDATE messages SET ttl_seconds = 60, created_at = " + std::to_string(now) + " WHERE id = 4");
    execute("UPDATE messages SET ttl_seconds = -5, created_at = 1 WHERE id = 5");

    auto spool = open();
    const auto all = spool.waiting(0, 100);
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{1, 4, 5, 6}));
    // The list and the count apply the lifetime rule separately, so this fails if one of them is
    // changed without the other.
    EXPECT_EQ(pending(), static_cast<std::int64_t>(all->size()));
    EXPECT_EQ(all->front().from, "cat");
    EXPECT_EQ(all->front().body, "message 0");

    // The first argument is an exclusive lower bound and the second a limit: of 1, 4, 5, 6 those
    // above 1 are 4, 5, 6, and the first two are returned.
    EXPECT_EQ(ids_of(*spool.waiting(1, 2)), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(ids_of(*spool.waiting(6, 100)), (std::vector<std::int64_t>{}));
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{0, 1, 0, 0, 0, 0}));  // reading changed nothing
}

TEST_F(SpoolReadingTest, ClaimedMessagesAreTakenForEveryOtherReaderUntilReleasedOrMarked) {
    store(3);
    auto first = open();
    auto second = open();
    auto claim = first.claim(0, 2);
    ASSERT_TRUE(claim) << claim.error().text();
    EXPECT_EQ(ids_of(claim->messages), (std::vector<std::int64_t>{1, 2}));
    // The mark is the negated expiry second, so a claim that still holds is below minus now: at
    // second 1000, a claim running until 1060 would be -1060.
    EXPECT_LT(claim->mark, -seconds_now());

    // Outside readers know only "0 waits": the claimed rows are not pending.
    EXPECT_EQ(pending(), 1);
    // The first two rows carry the first reader's mark, so only message 3 is left, and the second
    // reader now holds it.
    EXPECT_EQ(ids_of(second.claim(0, 100)->messages), (std::vector<std::int64_t>{3}));

    ASSERT_TRUE(first.release(*claim));
    // Messages 1 and 2 wait again; message 3 stays with the second reader, so the next claim does
    // not get it either.
    EXPECT_EQ(pending(), 2);
    auto again = first.claim(0, 100);
    ASSERT_TRUE(again);
    EXPECT_EQ(ids_of(again->messages), (std::vector<std::int64_t>{1, 2}));
    ASSERT_TRUE(first.mark_taken(*again));
    EXPECT_EQ(delivered()[0], 1);
    EXPECT_EQ(delivered()[1], 1);
}

TEST_F(SpoolReadingTest, AClaimThatRanOutWaitsAgainAndStaysWithItsNewReader) {
    store(2);
    auto killed = open();
    auto claim = killed.claim(0, 100);
    ASSERT_TRUE(claim);
    ASSERT_EQ(claim->messages.size(), 2u);

    // The claim's expiry second passes (its reader was killed).
    claim->mark = -(seconds_now() - 2);
    // The rows and the claim object get the same past mark, as if time had moved on: the reader
    // still believes in its claim, but its expiry second is over.
    execute("UPDATE messages SET delivered = " + std::to_string(claim->mark));
    auto reader = open();
    EXPECT_EQ(ids_of(*reader.waiting(0, 100)), (std::vector<std::int64_t>{1, 2}));
    // Opening a reader and listing has put the expired marks back to 0, which is what makes the
    // rows count as pending again.
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(pending(), 2);

    // The first reader comes back: message 2 was claimed anew by another,
    // message 1 nobody holds.
    auto other = reader.claim(1, 100);
    ASSERT_TRUE(other);
    ASSERT_EQ(ids_of(other->messages), (std::vector<std::int64_t>{2}));
    // The late reader's mark is no longer in either row. Message 1 is at 0 and may still be marked
    // as taken; message 2 carries the other reader's mark and must keep it, or that reader would
    // lose its claim.
    ASSERT_TRUE(killed.mark_taken(*claim));
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{1, other->mark}));
}

TEST_F(SpoolReadingTest, RenewingPushesTheExpiryOnForItsOwnMessagesOnly) {
    store(2);
    auto spool = open();
    auto claim = spool.claim(0, 100);
    ASSERT_TRUE(claim);
    // One second past its expiry. Renewing still works as long as the row carries this mark.
    const std::int64_t stale = -(seconds_now() - 1);
    execute("UPDATE messages SET delivered = " + std::to_string(stale) + " WHERE id = 1");
    execute("UPDATE messages SET delivered = 1 WHERE id = 2");
    claim->mark = stale;
    // The claim now names message 1 only, so message 2, already taken, must come through the
    // renewal unchanged.
    claim->messages.resize(1);
    ASSERT_TRUE(spool.renew(*claim));
    EXPECT_LT(claim->mark, -seconds_now());
    // The new mark has to be in both the row and the claim object; otherwise later calls with this
    // claim would not recognise their own row.
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{claim->mark, 1}));
}

TEST_F(SpoolReadingTest, AcknowledgingIsIdempotentAndAllOrNothing) {
    store(3);
    auto spool = open();
    // The repeated 1 is reported once, and not as already acknowledged.
    const std::int64_t first[] = {1, 2, 1};
    auto acked = spool.acknowledge(first);
    ASSERT_TRUE(acked) << acked.error().text();
    EXPECT_EQ(acked->acked, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(acked->already, (std::vector<std::int64_t>{}));

    const std::int64_t again[] = {2, 3};
    acked = spool.acknowledge(again);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->acked, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(acked->already, (std::vector<std::int64_t>{2}));

    execute("UPDATE messages SET delivered = 0");
    // Message 1 could be acknowledged, but the unknown 99 makes the whole call fail, so no row may
    // change.
    const std::int64_t with_unknown[] = {1, 99};
    auto refused = spool.acknowledge(with_unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::not_found);
    EXPECT_EQ(refused.error().text(), "owl bird has no message 99");
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(SpoolReadingTest, AcknowledgingWaitingMessagesThroughAnIdOrAll) {
    store(5);
    execute("UPDATE messages SET delivered = 1 WHERE id = 2");
    execute("UPDATE messages SET ttl_seconds = 1, created_at = 1 WHERE id = 3");  // expired
    auto spool = open();
    auto through = spool.acknowledge_waiting(4);
    ASSERT_TRUE(through) << through.error().text();
    // The bound 4 is inclusive. Message 2 was taken before and 3 has expired, which leaves 1 and
    // 4.
    EXPECT_EQ(through->acked, (std::vector<std::int64_t>{1, 4}));
    auto all = spool.acknowledge_waiting(std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->acked, (std::vector<std::int64_t>{5}));
    // The expired message 3 stays at 0: acknowledging what waits does not touch it.
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{1, 1, 0, 1, 1}));
}

TEST_F(SpoolReadingTest, TheMarkerGoesOnlyWhenNothingWaitsAnyMore) {
    store(2);
    const fs::path marker = home_.perch("bird") / ".has-messages";
    auto spool = open();
    const std::int64_t one[] = {1};
    // Message 2 still waits, so the marker has to stay.
    ASSERT_TRUE(spool.acknowledge(one));
    EXPECT_TRUE(fs::exists(marker));

    // A message being printed by another reader may yet come back.
    auto claim = open().claim(0, 100);
    ASSERT_TRUE(claim);
    // The remaining message is claimed, not waiting, so this acknowledges nothing and must not
    // clear the marker either.
    ASSERT_TRUE(spool.acknowledge_waiting(std::nullopt));
    EXPECT_TRUE(fs::exists(marker));

    auto holder = open();
    // The claim was made through a temporary reader that is gone. Its mark lives in the row, so
    // another reader can finish it.
    ASSERT_TRUE(holder.mark_taken(*claim));
    EXPECT_FALSE(fs::exists(marker));

    // A message stored afterwards marks the perch again; a released claim does too.
    store(1);
    EXPECT_TRUE(fs::exists(marker));
    auto released = holder.claim(0, 100);
    ASSERT_TRUE(released);
    // Removed by hand, so that only the release can have brought the marker back.
    fs::remove(marker);
    ASSERT_TRUE(holder.release(*released));
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(SpoolReadingTest, TakesTheFirstWaitingMessageOfOneSenderAboveAnId) {
    // The ids become 1 target, 2 other, 3 and 4 target.
    store(1, "target");
    store(1, "other");
    store(2, "target");
    auto spool = open();
    const auto newest = spool.newest_id();
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest, 4);

    // Above id 1 comes message 2, which is from another sender, so 3 is the first match. Taking it
    // sets only that row to 1.
    auto first = spool.take_first_from("target", 1);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->id, 3);
    EXPECT_EQ((*first)->from, "target");
    auto none = spool.take_first_from("target", 4);
    // No match is a success that holds no message, not an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(delivered(), (std::vector<std::int64_t>{0, 0, 1, 0}));

    auto message = spool.message(2);
    ASSERT_TRUE(message && *message);
    EXPECT_EQ((*message)->from, "other");
    EXPECT_FALSE(*spool.message(99));
}

TEST_F(SpoolReadingTest, ReadsWaitingRowsThroughAnIndexWhateverTheSpoolsAge) {
    // A spool made by an older program: no delivered column, no index.
    fs::create_directories(home_.perch("bird"));
    {
        SqliteFile old(home_.perch("bird") / "spool.db");
        old.execute("PRAGMA journal_mode=WAL");
        old.execute(
            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL, "
            "body TEXT NOT NULL, created_at INTEGER NOT NULL, ttl_seconds INTEGER NOT NULL DEFAULT 0)");
        old.execute("INSERT INTO messages (from_id, body, created_at) VALUES ('cat', 'old', 1)");
    }
    auto spool = open();
    // The list filters on delivered, so an answer here shows that the missing column has been
    // added to the old table.
    EXPECT_EQ(ids_of(*spool.waiting(0, 100)), (std::vector<std::int64_t>{1}));

    SqliteFile file(home_.perch("bird") / "spool.db");
    // EXPLAIN QUERY PLAN returns the chosen plan without running the query; the last column of a
    // row is its description. The query is written out here, so it has to be kept in line with the
    // reader's own condition to mean anything.
    const auto plan = file.rows(
        "EXPLAIN QUERY PLAN SELECT id, from_id, body, created_at FROM messages WHERE delivered = 0 "
        "AND (ttl_seconds <= 0 OR created_at + ttl_seconds >= 5) AND id > 0 ORDER BY id LIMIT 100");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan.back().back().value_or("").find("USING INDEX messages_waiting"), std::string::npos)
        << plan.back().back().value_or("");
}

}  // namespace
}  // namespace qov
