#pragma once

// A message key is a sender's name for one message, sent ahead of its frame
// to the listeners of ours that take it. The listener stores the key beside
// the message in the same commit, and keeps it for a while: a sender whose
// listener ended after that commit but before its acknowledgement finds its
// key and knows the message is stored, instead of storing it a second time.
//
// The keys live in a table of their own in the spool, so the messages table
// stays exactly as every other program sharing the spool knows it.

#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qov {

// A key is 1 to 64 characters, each a letter, a digit, '-' or '_'.
inline constexpr std::size_t message_key_limit = 64;
bool is_valid_message_key(std::string_view key);

// How long a stored key is kept. A sender looks for its key as soon as its
// connection ends, well within this; the table holds only recent keys, so
// storing and looking stay cheap however many messages a spool holds.
inline constexpr std::chrono::seconds message_key_retention{600};

// Runs inside the caller's write transaction: makes the table when missing,
// drops keys older than message_key_retention before `now`, and records `key`
// for the row `message_id` stored at `now` (whole seconds since the epoch).
// A key recorded twice keeps its first row: a key never turns a stored
// message into a failed commit.
class MessageKeyRecorder {
public:
    static Result<MessageKeyRecorder> begin(SqliteConnection& connection, std::int64_t now);

    Result<void> record(std::string_view key, std::int64_t message_id);

private:
    MessageKeyRecorder(SqliteStatement insert, std::int64_t now) : insert_(std::move(insert)), now_(now) {}

    SqliteStatement insert_;
    std::int64_t now_;
};

// The row stored under `key` at `since` or later (whole seconds since the
// epoch), if any. A spool that never took a key has none.
Result<std::optional<std::int64_t>> find_message_key(SqliteConnection& connection, std::string_view key,
                                                     std::int64_t since);

}  // namespace qov
