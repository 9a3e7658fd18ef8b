/*
 * Keeps messages bound for other machines in a SQLite database until they are delivered or
 * refused. A row added to the queue is read by waiting, which removes nothing, and its row number
 * is what drop or set_aside later needs to take it out, so the same row comes back on each read
 * until one of them commits. The same connection also holds named settings and the remote perches
 * with the time each stays online. The tables are made by open, which must have succeeded once on
 * a store before open_made is of use.
 */
#include "owl/bridge/outbox.h"

#include "common/bound_statement.h"
#include "common/database_names.h"
#include "common/random_identifier.h"
#include "common/set_up_statement.h"
#include "common/sqlite_transaction.h"
#include "common/store_schema.h"

#include <chrono>
#include <initializer_list>
#include <utility>

namespace qov {

namespace {

// The outbox by the names every store of the home is opened by (see
// database_names.h).
Result<SqliteConnection> open_outbox(const Layout& layout) {
    auto connection = SqliteConnection::open(database_name_to_open(layout.bridge_outbox()));
    if (!connection) return std::unexpected(connection.error().with_context("cannot open the bridge's outbox"));
    return connection;
}

// For statements whose result is of no interest: what run_bound returns is discarded and only its
// error is passed on.
Result<void> run(SqliteConnection& connection, std::string_view sql, std::initializer_list<SqlValue> values) {
    auto done = run_bound(connection, sql, values);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace

// The system clock is needed here because the result is compared with online_until values stored
// by other runs and processes; a steady clock has no epoch they would share.
std::int64_t unix_milliseconds_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<Outbox> Outbox::open(const Layout& layout) {
    // One deadline covers the whole set-up, so the steps share a single busy_budget instead of
    // each waiting that long in turn. It is on the steady clock, which a change of the system time
    // does not move.
    const auto deadline = std::chrono::steady_clock::now() + busy_budget;
    auto connection = open_outbox(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto done = set_up_connection(*connection, create_outbox_table, deadline);
    for (const char* table : {create_set_aside_table, create_bridge_settings_table, create_remote_perches_table}) {
        // After a failure the remaining tables are skipped and done keeps the first error for the
        // check below.
        if (done) done = execute_set_up(*connection, table, deadline);
    }
    if (!done) return std::unexpected(done.error().with_context("cannot set up the bridge's outbox"));
    return Outbox(std::move(*connection));
}

Result<Outbox> Outbox::open_made(const Layout& layout) {
    auto connection = open_outbox(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return Outbox(std::move(*connection));
}

Result<void> Outbox::add(const RemoteAddress& to, std::string_view from, std::string_view body,
                         std::string_view message_id) {
    // The new identifier needs a named string that outlives the statement, since only a view of it
    // is bound.
    const std::string made = message_id.empty() ? random_identifier() : std::string();
    return run(connection_, "INSERT INTO outbox (message_id, to_id, machine, from_id, body) VALUES (?, ?, ?, ?, ?)",
               {message_id.empty() ? std::string_view(made) : message_id, to.id, to.machine, from, body});
}

// Rows come in ascending row order. Fewer than `most` waiting rows give a shorter list and an
// empty outbox an empty one; a failure part way discards what was read so far. SQLite takes a
// negative LIMIT as no limit.
Result<std::vector<OutgoingMessage>> Outbox::waiting(int most) {
    auto statement = prepare_bound(
        connection_, "SELECT row, message_id, to_id, machine, from_id, body FROM outbox ORDER BY row LIMIT ?", {most});
    if (!statement) return std::unexpected(statement.error());
    std::vector<OutgoingMessage> messages;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return messages;
        messages.push_back({statement->column_int64(0),
                            statement->column_bytes(1),
                            {statement->column_bytes(2), statement->column_bytes(3)},
                            statement->column_bytes(4),
                            statement->column_bytes(5)});
    }
}

Result<void> Outbox::drop(const std::vector<std::int64_t>& rows) {
    // An empty batch never opens a transaction, so it costs no lock.
    if (rows.empty()) return {};
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    for (const auto row : rows) {
        // The first failure returns before the commit. A row that is already gone matches nothing
        // and is no error, so dropping it twice is harmless.
        if (auto dropped = run(connection_, "DELETE FROM outbox WHERE row = ?", {row}); !dropped) return dropped;
    }
    return transaction->commit();
}

// Copy and delete share one transaction, so a message is never left in both tables or in neither.
Result<void> Outbox::set_aside(const OutgoingMessage& message, std::string_view reason) {
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Only message.row is used: the contents are copied from the stored row, not from the caller's
    // struct. If that row is gone, the SELECT yields nothing and the call still succeeds with
    // nothing set aside. The reason is bound first because its placeholder stands in the SELECT
    // list, before the one in WHERE.
    if (auto kept = run(connection_,
                        "INSERT OR REPLACE INTO set_aside (row, message_id, to_id, machine, from_id, body, reason) "
                        "SELECT row, message_id, to_id, machine, from_id, body, ? FROM outbox WHERE row = ?",
                        {reason, message.row});
        !kept) {
        return kept;
    }
    if (auto dropped = run(connection_, "DELETE FROM outbox WHERE row = ?", {message.row}); !dropped) {
        return dropped;
    }
    return transaction->commit();
}

Result<std::int64_t> Outbox::set_aside_count() { return single_number(connection_, "SELECT COUNT(*) FROM set_aside"); }

Result<std::optional<std::string>> Outbox::setting(std::string_view name) {
    auto statement = prepare_bound(connection_, "SELECT value FROM bridge_settings WHERE name = ?", {name});
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    // No row means never set, which callers can tell from a value stored as an empty string.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(statement->column_bytes(0));
}

Result<void> Outbox::set_setting(std::string_view name, std::string_view value) {
    return run(connection_, "INSERT OR REPLACE INTO bridge_settings (name, value) VALUES (?, ?)", {name, value});
}

Result<std::string> Outbox::home_identity() {
    auto known = setting(home_identity_setting);
    if (!known) return std::unexpected(known.error());
    if (known->has_value()) return std::move(known->value());
    const std::string made = random_identifier();
    // The name is given out only once it is stored; otherwise a failed write would leave the
    // caller with an identity that the next call does not find.
    if (auto kept = set_setting(home_identity_setting, made); !kept) return std::unexpected(kept.error());
    return made;
}

// A perch already known is left untouched, so remembering it again does not reset its
// online_until.
Result<void> Outbox::remember_perch(const RemoteAddress& perch) {
    return run(connection_, "INSERT OR IGNORE INTO remote_perches (machine, id) VALUES (?, ?)",
               {perch.machine, perch.id});
}

Result<void> Outbox::forget_perch(const RemoteAddress& perch) {
    return run(connection_, "DELETE FROM remote_perches WHERE machine = ? AND id = ?", {perch.machine, perch.id});
}

// An unknown perch is inserted, so this also makes it known. For a known one the new time replaces
// the old even when it is earlier, so a time already past turns the perch offline.
Result<void> Outbox::mark_online(const RemoteAddress& perch, std::int64_t until_ms) {
    return run(connection_,
               "INSERT INTO remote_perches (machine, id, online_until) VALUES (?, ?, ?) "
               "ON CONFLICT (machine, id) DO UPDATE SET online_until = excluded.online_until",
               {perch.machine, perch.id, until_ms});
}

// The step's own result is the answer: true when a row was found. Being online plays no part, so
// an offline perch is still known.
Result<bool> Outbox::knows_perch(const RemoteAddress& perch) {
    auto statement = prepare_bound(connection_, "SELECT 1 FROM remote_perches WHERE machine = ? AND id = ?",
                                   {perch.machine, perch.id});
    if (!statement) return std::unexpected(statement.error());
    return statement->step();
}

Result<std::vector<RemotePerch>> Outbox::perches(std::int64_t now_ms) {
    // The comparison is strict: with online_until 5000, a perch is online at 4999 and offline at
    // 5000.
    auto statement = prepare_bound(
        connection_, "SELECT machine, id, online_until > ? FROM remote_perches ORDER BY machine, id", {now_ms});
    if (!statement) return std::unexpected(statement.error());
    std::vector<RemotePerch> perches;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return perches;
        // The query gives machine before id, as it sorts, while RemoteAddress takes the id first,
        // hence the swapped columns.
        const RemoteAddress address{statement->column_bytes(1), statement->column_bytes(0)};
        perches.push_back({address.text(), address.machine, statement->column_int64(2) != 0});
    }
}

}  // namespace qov
