/*
 * Tells what a spool holds and which of its messages were taken, without changing it. Each
 * function opens its own read-only connection through open_to_look, runs one select and lets the
 * connection go on return, so calls share no state and two of them may see the spool at different
 * moments. Failures to open, prepare, bind or step go back as errors, while a missing file is an
 * ordinary answer.
 */
#include "common/spool_look.h"

#include "common/sqlite_connection.h"
#include "common/store_schema.h"
#include "platform/files.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace qov {

namespace {

// Newest first, so that the limit keeps the newest; turned around below.
constexpr std::string_view select_after =
    "SELECT id, from_id, body, created_at, delivered FROM messages WHERE id > ?1 ORDER BY id DESC LIMIT ?2";
constexpr auto select_waiting =
    joined_sql("SELECT id, from_id, created_at FROM messages WHERE ", state_not_taken, " ORDER BY id");
constexpr std::string_view select_state = "SELECT delivered FROM messages WHERE id = ?1";

// A spool that is not there has nothing to show: the watch starts before
// most owls have one.
Result<std::optional<SqliteConnection>> open_to_look(const std::filesystem::path& spool) {
    // A read-only open cannot make the file and would report its absence as an error. The empty
    // optional keeps "no spool" apart from a spool that failed to open.
    if (!platform::path_exists(spool)) return std::optional<SqliteConnection>();
    auto connection = SqliteConnection::open(spool, SqliteConnection::OpenMode::read_only);
    if (!connection) return std::unexpected(connection.error());
    return std::optional<SqliteConnection>(std::move(*connection));
}

}  // namespace

// With ids 1 to 9, `after` 4 and `newest` 2, the select yields 9 then 8 and the result is 8, 9; 5
// to 7 are left out without a sign. SQLite reads a negative limit as none.
Result<std::vector<LookedAtMessage>> look_at_messages(const std::filesystem::path& spool, std::int64_t after,
                                                      std::int64_t newest) {
    std::vector<LookedAtMessage> messages;
    auto opened = open_to_look(spool);
    if (!opened) return std::unexpected(opened.error());
    auto& connection = *opened;
    if (!connection) return messages;
    auto statement = connection->prepare(select_after);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_int64(1, after); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind_int64(2, newest); !bound) return std::unexpected(bound.error());
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        LookedAtMessage looked;
        looked.message.id = statement->column_int64(0);
        looked.message.from = statement->column_bytes(1);
        looked.message.body = statement->column_bytes(2);
        looked.message.created_at = statement->column_int64(3);
        // A claim is not taken either.
        looked.waiting = !is_taken_state(statement->column_int64(4));
        messages.push_back(std::move(looked));
    }
    std::reverse(messages.begin(), messages.end());
    return messages;
}

Result<std::vector<SpoolMessage>> look_at_waiting(const std::filesystem::path& spool) {
    std::vector<SpoolMessage> messages;
    auto opened = open_to_look(spool);
    if (!opened) return std::unexpected(opened.error());
    auto& connection = *opened;
    if (!connection) return messages;
    auto statement = connection->prepare(select_waiting);
    if (!statement) return std::unexpected(statement.error());
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        SpoolMessage message;
        message.id = statement->column_int64(0);
        message.from = statement->column_bytes(1);
        // The body is not selected here, so the time is column 2, not 3 as in look_at_messages.
        message.created_at = statement->column_int64(2);
        messages.push_back(std::move(message));
    }
    return messages;
}

// For ids 3, 5, 7 with 3 waiting, 5 taken and 7 without a row, the result is 5, 7. The order and
// duplicates of `ids` carry over.
Result<std::vector<std::int64_t>> taken_among(const std::filesystem::path& spool, std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> taken;
    if (ids.empty()) return taken;
    auto opened = open_to_look(spool);
    if (!opened) return std::unexpected(opened.error());
    auto& connection = *opened;
    if (!connection) return std::vector<std::int64_t>(ids.begin(), ids.end());
    auto statement = connection->prepare(select_state);
    if (!statement) return std::unexpected(statement.error());
    for (const auto id : ids) {
        // SQLite refuses a new binding on a statement that was stepped and not reset.
        statement->reset();
        if (auto bound = statement->bind_int64(1, id); !bound) return std::unexpected(bound.error());
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        // The missing row is tested first, since without a row there is no column to read.
        if (!*row || is_taken_state(statement->column_int64(0))) taken.push_back(id);
    }
    return taken;
}

}  // namespace qov
