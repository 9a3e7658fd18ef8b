// Message keys: stored in the commit of their message, found by a sender from
// the time its send began, dropped once old, and kept out of the messages
// table that other programs share.

#include "common/message_keys.h"
#include "common/spool.h"
#include "common/spool_intake.h"
#include "common/sqlite_transaction.h"

#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

using testing::SqliteFile;
using testing::TempHome;

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class MessageKeysTest : public ::testing::Test {
protected:
    std::optional<std::int64_t> find(std::string_view key, std::int64_t since, const std::string& id = "bird") {
        auto spool = open_spool(home_.layout(), id);
        EXPECT_TRUE(spool) << spool.error();
        auto found = find_message_key(*spool, key, since);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::nullopt;
    }

    // Records each key for the row of the same number in one transaction at
    // `now`, as a listener's commit does.
    void record_at(std::int64_t now, const std::vector<std::string>& keys, const std::string& id = "bird") {
        auto spool = open_spool(home_.layout(), id);
        ASSERT_TRUE(spool) << spool.error();
        auto transaction = Transaction::begin(*spool);
        ASSERT_TRUE(transaction);
        auto recorder = MessageKeyRecorder::begin(*spool, now);
        ASSERT_TRUE(recorder) << recorder.error();
        std::int64_t row = 0;
        for (const auto& key : keys) ASSERT_TRUE(recorder->record(key, ++row));
        ASSERT_TRUE(transaction->commit());
    }

    std::int64_t messages() {
        SqliteFile spool(home_.perch("bird") / "spool.db");
        return spool.integer("SELECT COUNT(*) FROM messages");
    }

    TempHome home_;
};

TEST_F(MessageKeysTest, AKeyIsStoredWithItsMessageAndFoundFromTheTimeItsSendBegan) {
    const auto before = seconds_now();
    const std::vector<IncomingMessage> batch{{"a", "one", "key-1"}, {"b", "two", ""}, {"c", "three", "key-3"}};
    const auto stored = store_incoming_messages(home_.layout(), "bird", batch);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 3u);

    EXPECT_EQ(find("key-1", before - 60), stored->at(0).id);
    EXPECT_EQ(find("key-3", before - 60), stored->at(2).id);
    EXPECT_EQ(find("key-2", before - 60), std::nullopt);
    EXPECT_EQ(find("key-1", seconds_now() + 2), std::nullopt) << "a key from before the send began is not its own";

    // The messages table is the one every program sharing the spool knows.
    SqliteFile spool(home_.perch("bird") / "spool.db");
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name LIKE '%key%'"), 0);
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM message_keys"), 2);
}

TEST_F(MessageKeysTest, ASpoolNoKeyedFrameReachedHasNoKeyTableAndFindsNothing) {
    const std::vector<IncomingMessage> batch{{"a", "one", ""}};
    ASSERT_TRUE(store_incoming_messages(home_.layout(), "bird", batch));
    EXPECT_EQ(find("key-1", 0), std::nullopt);
    SqliteFile spool(home_.perch("bird") / "spool.db");
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_keys'"), 0);
}

TEST_F(MessageKeysTest, KeysOlderThanTheRetentionGoWithTheNextKeyedCommit) {
    const std::int64_t start = 1'000'000;
    const auto retention = message_key_retention.count();
    struct Case {
        const char* name;
        std::int64_t next_commit;
        bool kept;
    };
    const Case cases[] = {
        {"exactly the retention old", start + retention, true},
        {"a second older", start + retention + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.kept ? "kept" : "dropped";
        record_at(start, {"old"}, id);
        record_at(c.next_commit, {"new"}, id);
        EXPECT_EQ(find("old", 0, id).has_value(), c.kept);
        EXPECT_EQ(find("new", 0, id), 1);
    }
}

TEST_F(MessageKeysTest, AKeyRecordedTwiceKeepsItsFirstRowAndFailsNothing) {
    record_at(1'000'000, {"same", "same"});
    EXPECT_EQ(find("same", 0), 1);
}

// A sender whose listener ended before answering stores its message only when
// the listener did not.
TEST_F(MessageKeysTest, AMissedSendIsStoredUnlessItsKeyIsThere) {
    const std::vector<IncomingMessage> batch{{"me", "hello", "stored-key"}};
    ASSERT_TRUE(store_incoming_messages(home_.layout(), "bird", batch));
    const auto since = seconds_now() - 60;
    struct Case {
        const char* key;
        KeyedEnqueue expected;
        std::int64_t rows_after;
    };
    const Case cases[] = {
        {"stored-key", KeyedEnqueue::already_stored, 1},
        {"other-key", KeyedEnqueue::stored, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto done = enqueue_message_unless_stored(home_.layout(), "bird", "me", "hello", c.key, since);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, c.expected);
        EXPECT_EQ(messages(), c.rows_after);
    }
    // A spool no listener of ours ever wrote has no keys: the message is stored.
    const auto fresh = enqueue_message_unless_stored(home_.layout(), "cat", "me", "hello", "stored-key", since);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, KeyedEnqueue::stored);
}

}  // namespace
}  // namespace qov
