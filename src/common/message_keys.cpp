/*
 * Maps a sender's key to the row id of its stored message. The writing side starts with begin,
 * which readies the table and one insert statement, and then calls record for each keyed message,
 * all under the same time. The looking side, find_message_key, runs only selects, so asking never
 * creates the table. A failed SQLite call ends the function at once and its error goes to the
 * caller.
 */
#include "common/message_keys.h"

#include <algorithm>
#include <utility>

namespace qov {

namespace {

// Keyed by the time first, so that dropping the old keys is a cut at the
// front of the table and a sender's look is a short range of recent ones.
constexpr char create_message_keys_table[] =
    "CREATE TABLE IF NOT EXISTS message_keys (\n"
    "            stored_at INTEGER NOT NULL,\n"
    "            key TEXT NOT NULL,\n"
    "            message_id INTEGER NOT NULL,\n"
    "            PRIMARY KEY (stored_at, key)\n"
    "        ) WITHOUT ROWID";
constexpr char drop_old_message_keys[] = "DELETE FROM message_keys WHERE stored_at < ?1";
constexpr char insert_message_key[] =
    "INSERT OR IGNORE INTO message_keys (stored_at, key, message_id) VALUES (?1, ?2, ?3)";
// The primary key includes the time, so one key recorded in different seconds has several rows,
// and the oldest in range wins. With rows at 100 and 105, a search since 90 finds the first and
// one since 103 the second.
constexpr char select_message_key[] =
    "SELECT message_id FROM message_keys WHERE stored_at >= ?1 AND key = ?2 ORDER BY stored_at LIMIT 1";
constexpr char select_message_keys_table[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'message_keys'";

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Result<void> drop_keys_before(SqliteConnection& connection, std::int64_t cutoff) {
    auto statement = connection.prepare(drop_old_message_keys);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_int64(1, cutoff); !bound) return bound;
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace

// The size counts bytes, which equals characters here because only ASCII passes.
bool is_valid_message_key(std::string_view key) {
    return !key.empty() && key.size() <= message_key_limit && std::ranges::all_of(key, is_key_character);
}

Result<MessageKeyRecorder> MessageKeyRecorder::begin(SqliteConnection& connection, std::int64_t now) {
    if (auto made = connection.execute(create_message_keys_table); !made) {
        return std::unexpected(std::move(made.error()));
    }
    // The cut is strict: with `now` at 1000 and 600 seconds kept, a row stored at 400 stays and
    // one at 399 goes.
    if (auto dropped = drop_keys_before(connection, now - message_key_retention.count()); !dropped) {
        return std::unexpected(std::move(dropped.error()));
    }
    auto insert = connection.prepare(insert_message_key);
    if (!insert) return std::unexpected(std::move(insert.error()));
    return MessageKeyRecorder(std::move(*insert), now);
}

Result<void> MessageKeyRecorder::record(std::string_view key, std::int64_t message_id) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the binds.
    insert_.reset();
    Result<void> bound = insert_.bind_int64(1, now_);
    if (bound) bound = insert_.bind_text(2, key);
    if (bound) bound = insert_.bind_int64(3, message_id);
    if (!bound) return bound;
    // An ignored duplicate also counts as success here.
    if (auto done = insert_.step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

Result<std::optional<std::int64_t>> find_message_key(SqliteConnection& connection, std::string_view key,
                                                     std::int64_t since) {
    auto table = connection.prepare(select_message_keys_table);
    if (!table) return std::unexpected(std::move(table.error()));
    auto exists = table->step();
    if (!exists) return std::unexpected(std::move(exists.error()));
    // Without this early answer, preparing the select below would fail on the missing table
    // instead of reporting no key.
    if (!*exists) return std::optional<std::int64_t>();

    auto statement = connection.prepare(select_message_key);
    if (!statement) return std::unexpected(std::move(statement.error()));
    Result<void> bound = statement->bind_int64(1, since);
    if (bound) bound = statement->bind_text(2, key);
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto found = statement->step();
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement->column_int64(0));
}

}  // namespace qov
