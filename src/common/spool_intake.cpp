/*
 * Stores a batch of received messages in an owl's spool as one transaction, so that either the
 * whole batch is kept or none of it. One overload opens the spool and tidies the journal
 * afterwards; it hands the work to the other, which runs on a connection the caller already holds.
 * After the commit come the marker, then the caller's callback, then the return of the stored
 * messages with their row ids.
 */
#include "common/spool_intake.h"

#include "common/message_insert.h"
#include "common/message_keys.h"
#include "common/set_up_statement.h"
#include "common/spool.h"
#include "common/sqlite_transaction.h"
#include "common/store_schema.h"

#include <chrono>
#include <optional>
#include <utility>

namespace qov {

namespace {

// Needs the caller's transaction around it: it returns at the first failure and leaves the rows
// already inserted for the caller not to commit. All messages of the batch get the same time.
Result<std::vector<SpoolMessage>> insert_all(SqliteConnection& connection, std::span<const IncomingMessage> messages,
                                             std::int64_t now) {
    auto statement = connection.prepare(insert_message);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The key table is touched only by batches that carry keys, so a
    // listener that only older senders write to leaves the spool as it was.
    std::optional<MessageKeyRecorder> keys;
    std::vector<SpoolMessage> stored;
    stored.reserve(messages.size());
    for (const auto& message : messages) {
        auto id = insert_message_row(connection, *statement, message.from, message.body, now);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!message.key.empty()) {
            // The recorder is made at the first message with a key and reused for the rest. For
            // keys "", "k1", "k2" it begins at the second message and records twice.
            if (!keys) {
                auto recorder = MessageKeyRecorder::begin(connection, now);
                if (!recorder) return std::unexpected(std::move(recorder.error()));
                keys.emplace(std::move(*recorder));
            }
            if (auto recorded = keys->record(message.key, *id); !recorded) {
                return std::unexpected(std::move(recorded.error()));
            }
        }
        // The result keeps the order of the input, one entry for each message, with the id its row
        // was given.
        stored.push_back(SpoolMessage{*id, message.from, message.body, now});
    }
    return stored;
}

}  // namespace

Result<std::vector<SpoolMessage>> store_incoming_messages(const Layout& layout, std::string_view id,
                                                          std::span<const IncomingMessage> messages,
                                                          const CommittedMessages& committed) {
    // Tested before the open, so an empty batch does not touch the spool at all.
    if (messages.empty()) return std::vector<SpoolMessage>{};
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The listener answers its senders within a bound, so its wait for the
    // lock has one too.
    connection->wait_no_longer_than_budget();
    auto stored = store_incoming_messages(*connection, layout, id, messages, committed);
    // Runs after the inner call has committed and has called `committed`, so the callback does not
    // wait for the checkpoint.
    if (stored) move_journal_into_database(*connection);
    return stored;
}

// Leaves the connection open and the journal where it is; both are the caller's to look after.
Result<std::vector<SpoolMessage>> store_incoming_messages(SqliteConnection& spool, const Layout& layout,
                                                          std::string_view id,
                                                          std::span<const IncomingMessage> messages,
                                                          const CommittedMessages& committed) {
    if (messages.empty()) return std::vector<SpoolMessage>{};
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::unexpected(now.error());

    auto transaction = Transaction::begin(spool);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto stored = insert_all(spool, messages, *now);
    // Leaving without a commit also skips the marker and the callback, so nobody is told of
    // messages that were not kept.
    if (!stored) return stored;
    if (auto ended = transaction->commit(); !ended) return std::unexpected(std::move(ended.error()));
    mark_has_messages(layout, id);
    // The callback may be empty. When set, it runs before this function returns and sees exactly
    // the messages now committed.
    if (committed) committed(*stored);
    return stored;
}

}  // namespace qov
