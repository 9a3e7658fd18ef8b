#include "common/spool_intake.h"

#include "common/set_up_statement.h"
#include "common/spool.h"
#include "common/store_schema.h"

#include <chrono>
#include <utility>

namespace qov {

namespace {

Result<std::int64_t> insert_one(SqliteConnection& connection, SqliteStatement& statement,
                                const IncomingMessage& message, std::int64_t now) {
    // Every earlier step succeeded (the first failure ends the batch), so the
    // reset has nothing to report.
    statement.reset();
    Result<void> bound = statement.bind_text(1, message.from);
    if (bound) bound = statement.bind_text(2, message.body);
    if (bound) bound = statement.bind_int64(3, now);
    if (bound) bound = statement.bind_int64(4, 0);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (auto done = statement.step(); !done) return std::unexpected(std::move(done.error()));
    return connection.last_insert_rowid();
}

Result<std::vector<SpoolMessage>> insert_all(SqliteConnection& connection, std::span<const IncomingMessage> messages,
                                             std::int64_t now) {
    auto statement = connection.prepare(insert_message);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<SpoolMessage> stored;
    stored.reserve(messages.size());
    for (const auto& message : messages) {
        auto id = insert_one(connection, *statement, message, now);
        if (!id) return std::unexpected(std::move(id.error()));
        stored.push_back(SpoolMessage{*id, message.from, message.body, now});
    }
    return stored;
}

}  // namespace

Result<std::vector<SpoolMessage>> store_incoming_messages(const Layout& layout, std::string_view id,
                                                          std::span<const IncomingMessage> messages,
                                                          const CommittedMessages& committed) {
    if (messages.empty()) return std::vector<SpoolMessage>{};
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The listener answers its senders within a bound, so its wait for the
    // lock has one too.
    connection->wait_no_longer_than_budget();
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::unexpected(now.error());

    // IMMEDIATE takes the write lock at the start, through the busy wait,
    // rather than at the first insert, where a read lock held meanwhile could
    // deadlock against another writer.
    if (auto begun = connection->execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
    auto stored = insert_all(*connection, messages, *now);
    if (stored) {
        if (auto ended = connection->execute("COMMIT"); !ended) stored = std::unexpected(ended.error());
    }
    if (!stored) {
        static_cast<void>(connection->execute("ROLLBACK"));
        return stored;
    }
    if (committed) committed(*stored);
    mark_has_messages(layout, id);
    move_journal_into_database(*connection);
    return stored;
}

}  // namespace qov
