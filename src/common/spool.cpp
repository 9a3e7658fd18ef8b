/*
 * Stores messages in an owl's spool and counts what is there. Every operation opens the spool for
 * itself, and those that depend on the time read the clock before they touch a row, so a clock
 * before the epoch stores nothing. A store commits first, then moves the journal into the
 * database, and sets the marker last, so the marker does not announce a message that is not yet
 * readable.
 */
#include "common/spool.h"

#include "common/bound_statement.h"
#include "common/message_insert.h"
#include "common/message_keys.h"
#include "common/set_up_statement.h"
#include "common/sqlite_transaction.h"
#include "common/store_schema.h"
#include "common/waiting_messages.h"
#include "platform/files.h"

#include <string>
#include <system_error>
#include <utility>

namespace qov {

namespace {

constexpr std::string_view count_messages = "SELECT COUNT(*) FROM messages";
// SUM over no rows is NULL in SQL; COALESCE makes an empty spool read as the number 0.
constexpr std::string_view sum_body_lengths = "SELECT COALESCE(SUM(LENGTH(body)), 0) FROM messages";

// Takes the distance before the epoch as a positive number. The fraction is padded to nine digits,
// or its value would change: 1,050,000,000 ns gives whole 1 and remainder 50000000, which becomes
// "050000000" and so "1.050000000".
std::string describe_time_before_epoch(std::chrono::nanoseconds before) {
    const auto whole = before.count() / 1'000'000'000;
    auto fraction = std::to_string(before.count() % 1'000'000'000);
    fraction.insert(0, 9 - fraction.size(), '0');
    return "the system time is " + std::to_string(whole) + "." + fraction + " seconds before 1970-01-01 00:00:00 UTC";
}

// One message row, stored at `now`, in its own statement.
Result<void> insert_one_message(SqliteConnection& connection, std::string_view from_id, std::string_view body,
                                std::int64_t now) {
    auto statement = connection.prepare(insert_message);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto inserted = insert_message_row(connection, *statement, from_id, body, now); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return {};
}

}  // namespace

Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point time) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    // The sign is tested on nanoseconds because the cast to seconds drops the fraction towards
    // zero: half a second before the epoch would become 0 and pass as a valid time.
    if (since_epoch.count() < 0) {
        return std::unexpected(
            Error(ErrorKind::clock, "System clock before UNIX epoch: " + describe_time_before_epoch(-since_epoch)));
    }
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

Result<void> enqueue_message(const Layout& layout, std::string_view id, std::string_view from_id,
                             std::string_view body) {
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::unexpected(now.error());

    // With no transaction open, SQLite commits the single insert by itself, so the message is
    // durable in the spool before the next two steps.
    if (auto inserted = insert_one_message(*connection, from_id, body, *now); !inserted) return inserted;
    move_journal_into_database(*connection);

    mark_has_messages(layout, id);
    return {};
}

// Differs from enqueue_message in looking for the key first. The key is only searched for here and
// not recorded, so a second call with the same key is not stopped by the first one's message.
Result<KeyedEnqueue> enqueue_message_unless_stored(const Layout& layout, std::string_view id, std::string_view from_id,
                                                   std::string_view body, std::string_view key,
                                                   std::int64_t keyed_since) {
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::unexpected(now.error());

    // The look and the store under one write lock: a commit under way when
    // the look began has ended by the time the lock is ours.
    auto transaction = Transaction::begin(*connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // A key that cannot be looked for counts as not found: storing a second
    // copy is the fault to prefer over losing the message.
    if (const auto found = find_message_key(*connection, key, keyed_since); found && *found) {
        // Nothing was written, so there is nothing to commit, and the marker is left as it is.
        return KeyedEnqueue::already_stored;
    }
    if (auto inserted = insert_one_message(*connection, from_id, body, *now); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    // The commit has to come before the journal is moved, since SQLite refuses a checkpoint on a
    // connection that is inside a write transaction.
    if (auto ended = transaction->commit(); !ended) return std::unexpected(std::move(ended.error()));
    move_journal_into_database(*connection);

    mark_has_messages(layout, id);
    return KeyedEnqueue::stored;
}

Result<std::int64_t> pending_count(const Layout& layout, std::string_view id) {
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::unexpected(now.error());

    // The current time is bound into the query, so what counts as expired is decided at the moment
    // of the call.
    return single_number(*connection, count_waiting, {*now});
}

// Counts every row in the table, whereas pending_count leaves out messages that are delivered or
// expired. The first query that fails ends the call, so no half-filled result is returned.
Result<SpoolStats> spool_stats(const Layout& layout, std::string_view id) {
    auto connection = open_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));

    auto messages = single_number(*connection, count_messages);
    if (!messages) return std::unexpected(std::move(messages.error()));
    auto total_length = single_number(*connection, sum_body_lengths);
    if (!total_length) return std::unexpected(std::move(total_length.error()));
    return SpoolStats{*messages, *total_length};
}

// The marker goes into the perch the message was just stored in, in the
// owlery the caller gave, whatever the environment names now.
void mark_has_messages(const Layout& layout, std::string_view id) {
    static_cast<void>(platform::write_own_file(layout.has_messages(id), ""));
}

}  // namespace qov
