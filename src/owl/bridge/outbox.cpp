#include "owl/bridge/outbox.h"

#include "common/random_identifier.h"
#include "common/sqlite_transaction.h"

#include <chrono>

namespace qov {

namespace {

constexpr std::string_view schema[] = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS outbox (\n"
    "    row INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    message_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    machine TEXT NOT NULL,\n"
    "    from_id TEXT NOT NULL,\n"
    "    body TEXT NOT NULL\n"
    ")",
    // Rows the server refused for good, kept for whoever looks, out of the
    // way of the rows after them.
    "CREATE TABLE IF NOT EXISTS set_aside (\n"
    "    row INTEGER PRIMARY KEY,\n"
    "    message_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    machine TEXT NOT NULL,\n"
    "    from_id TEXT NOT NULL,\n"
    "    body TEXT NOT NULL,\n"
    "    reason TEXT NOT NULL\n"
    ")",
    // What the bridge tells its senders: the home's identity, the server's
    // payload limit.
    "CREATE TABLE IF NOT EXISTS bridge_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS remote_perches (\n"
    "    machine TEXT NOT NULL,\n"
    "    id TEXT NOT NULL,\n"
    "    online_until INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (machine, id)\n"
    ")",
};

Result<void> run(SqliteConnection& connection, std::string_view sql, std::initializer_list<std::string_view> texts,
                 std::initializer_list<std::int64_t> numbers = {}) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    for (const auto text : texts) {
        if (auto bound = statement->bind_text(index++, text); !bound) return bound;
    }
    for (const auto number : numbers) {
        if (auto bound = statement->bind_int64(index++, number); !bound) return bound;
    }
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error());
    return {};
}

}  // namespace

std::int64_t unix_milliseconds_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<Outbox> Outbox::open(const Layout& layout) {
    auto connection = SqliteConnection::open(layout.bridge_outbox());
    if (!connection) return std::unexpected(connection.error().with_context("cannot open the bridge's outbox"));
    for (const auto sql : schema) {
        if (auto done = connection->execute(sql); !done) {
            return std::unexpected(done.error().with_context("cannot set up the bridge's outbox"));
        }
    }
    return Outbox(std::move(*connection));
}

Result<Outbox> Outbox::open_made(const Layout& layout) {
    auto connection = SqliteConnection::open(layout.bridge_outbox());
    if (!connection) return std::unexpected(connection.error().with_context("cannot open the bridge's outbox"));
    return Outbox(std::move(*connection));
}

Result<void> Outbox::add(const RemoteAddress& to, std::string_view from, std::string_view body,
                         std::string_view message_id) {
    const std::string made = message_id.empty() ? random_identifier() : std::string();
    return run(connection_, "INSERT INTO outbox (message_id, to_id, machine, from_id, body) VALUES (?, ?, ?, ?, ?)",
               {message_id.empty() ? std::string_view(made) : message_id, to.id, to.machine, from, body});
}

Result<std::vector<OutgoingMessage>> Outbox::waiting(int most) {
    auto statement =
        connection_.prepare("SELECT row, message_id, to_id, machine, from_id, body FROM outbox ORDER BY row LIMIT ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_int64(1, most); !bound) return std::unexpected(bound.error());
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
    if (rows.empty()) return {};
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    for (const auto row : rows) {
        if (auto dropped = run(connection_, "DELETE FROM outbox WHERE row = ?", {}, {row}); !dropped) return dropped;
    }
    return transaction->commit();
}

Result<void> Outbox::set_aside(const OutgoingMessage& message, std::string_view reason) {
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto kept = run(connection_,
                        "INSERT OR REPLACE INTO set_aside (row, message_id, to_id, machine, from_id, body, reason) "
                        "SELECT row, message_id, to_id, machine, from_id, body, ? FROM outbox WHERE row = ?",
                        {reason}, {message.row});
        !kept) {
        return kept;
    }
    if (auto dropped = run(connection_, "DELETE FROM outbox WHERE row = ?", {}, {message.row}); !dropped) {
        return dropped;
    }
    return transaction->commit();
}

Result<std::int64_t> Outbox::set_aside_count() {
    auto statement = connection_.prepare("SELECT COUNT(*) FROM set_aside");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return statement->column_int64(0);
}

Result<std::optional<std::string>> Outbox::setting(std::string_view name) {
    auto statement = connection_.prepare("SELECT value FROM bridge_settings WHERE name = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, name); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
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
    if (auto kept = set_setting(home_identity_setting, made); !kept) return std::unexpected(kept.error());
    return made;
}

Result<void> Outbox::remember_perch(const RemoteAddress& perch) {
    return run(connection_, "INSERT OR IGNORE INTO remote_perches (machine, id) VALUES (?, ?)",
               {perch.machine, perch.id});
}

Result<void> Outbox::forget_perch(const RemoteAddress& perch) {
    return run(connection_, "DELETE FROM remote_perches WHERE machine = ? AND id = ?", {perch.machine, perch.id});
}

Result<void> Outbox::mark_online(const RemoteAddress& perch, std::int64_t until_ms) {
    return run(connection_,
               "INSERT INTO remote_perches (machine, id, online_until) VALUES (?, ?, ?) "
               "ON CONFLICT (machine, id) DO UPDATE SET online_until = excluded.online_until",
               {perch.machine, perch.id}, {until_ms});
}

Result<bool> Outbox::knows_perch(const RemoteAddress& perch) {
    auto statement = connection_.prepare("SELECT 1 FROM remote_perches WHERE machine = ? AND id = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, perch.machine); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind_text(2, perch.id); !bound) return std::unexpected(bound.error());
    return statement->step();
}

Result<std::vector<RemotePerch>> Outbox::perches(std::int64_t now_ms) {
    auto statement =
        connection_.prepare("SELECT machine, id, online_until > ? FROM remote_perches ORDER BY machine, id");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_int64(1, now_ms); !bound) return std::unexpected(bound.error());
    std::vector<RemotePerch> perches;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return perches;
        const RemoteAddress address{statement->column_bytes(1), statement->column_bytes(0)};
        perches.push_back({address.text(), address.machine, statement->column_int64(2) != 0});
    }
}

}  // namespace qov
