/*
 * Keeps the table of listening owls, one row per id with address, pid and start, in an SQLite
 * file. Each operation opens its own connection, prepares one statement at a time, binds its
 * values and steps it, and nothing stays open between calls. The single-owl look-ups turn every
 * failure into no value, while the operations that change rows hand the error back. open_registry
 * sets the connection up first, creating the table if needed; registry_entries skips that step
 * because it must only look. The clean-up reads all dead owls' ids before it deletes the first.
 */
#include "common/registry.h"

#include "common/database_names.h"

#include "common/liveness.h"
#include "common/set_up_statement.h"
#include "common/sqlite_connection.h"
#include "common/store_schema.h"

#include <utility>
#include <vector>

namespace qov {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view select_pid = "SELECT pid FROM agents WHERE id = ?1";
constexpr std::string_view select_address = "SELECT address FROM agents WHERE id = ?1";
// Reads address and pid in one row, so both come from the same state of the table; two separate
// look-ups could straddle a listener's replacement.
constexpr std::string_view select_listener = "SELECT address, pid FROM agents WHERE id = ?1";
constexpr std::string_view select_agents = "SELECT id, pid FROM agents";
constexpr std::string_view select_entries = "SELECT id, address, pid FROM agents";
constexpr std::string_view insert_listener =
    "INSERT OR REPLACE INTO agents (id, address, pid, started) VALUES (?1, ?2, ?3, ?4)";
// The pid in the condition is what limits the delete to the caller's own row; delete_agent below
// removes the row of an id whatever process it names.
constexpr std::string_view delete_own_listener = "DELETE FROM agents WHERE id = ?1 AND pid = ?2";

constexpr std::string_view delete_agent = "DELETE FROM agents WHERE id = ?1";

// Prepares a statement with ?1 bound to the owl id.
Result<SqliteStatement> prepare_for_id(SqliteConnection& connection, std::string_view sql, std::string_view id) {
    auto statement = connection.prepare(sql);
    if (!statement) return statement;
    if (auto bound = statement->bind_text(1, id); !bound) return std::unexpected(std::move(bound.error()));
    return statement;
}

// Steps to the first row of a look-up by id; no statement when anything fails
// or there is no row.
std::optional<SqliteStatement> first_row_for_id(SqliteConnection& connection, std::string_view sql,
                                                std::string_view id) {
    auto statement = prepare_for_id(connection, sql, id);
    if (!statement) return std::nullopt;
    auto row = statement->step();
    // Two different ends meet here: a step that failed, and a step that worked but found no row.
    if (!row || !*row) return std::nullopt;
    // The statement leaves while still standing on its row, so the caller reads the columns from
    // it without another step. It belongs to the caller's connection, which has to outlive it.
    return std::move(*statement);
}

// A delete that matches no row also steps without error, so removing an id that is not registered
// counts as success.
Result<void> delete_row(SqliteConnection& connection, std::string_view id) {
    auto statement = prepare_for_id(connection, delete_agent, id);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// The ids of rows whose process is gone, in row order. Rows that cannot be
// read are left alone; a stepping error ends the walk with what was read.
// The statement is finished on return, before any row is deleted.
Result<std::vector<std::string>> stale_ids(SqliteConnection& connection) {
    auto statement = connection.prepare(select_agents);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<std::string> stale;
    while (true) {
        auto row = statement->step();
        if (!row || !*row) break;
        // The id is taken out of the row before the next step, which would replace the column
        // values.
        auto id = statement->column_text(0);
        const auto pid = statement->column_uint32(1);
        // Without an id there is nothing to delete by, and without a pid there is no process to
        // ask about.
        if (!id || !pid) continue;
        if (!is_process_alive(*pid)) stale.push_back(std::move(*id));
    }
    return stale;
}

// Never creates the owlery: with it missing SQLite cannot create the file and
// the open fails, which is what keeps a look-up from leaving anything behind.
Result<SqliteConnection> open_registry(const Layout& layout) {
    // The deadline is taken before the open, so the time the open uses counts against the same
    // budget as the set-up statements.
    const auto deadline = std::chrono::steady_clock::now() + busy_budget;
    auto connection = SqliteConnection::open(database_name_to_open(layout.registry()));
    if (!connection) return connection;
    if (auto done = set_up_connection(*connection, create_agents_table, deadline); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return connection;
}

}  // namespace

// No value can mean that the registry did not open, that the id has no row, or that its pid is not
// readable as a 32-bit number; the caller cannot tell these apart.
std::optional<std::uint32_t> registry_pid(const Layout& layout, std::string_view id) {
    auto connection = open_registry(layout);
    if (!connection) return std::nullopt;
    const auto row = first_row_for_id(*connection, select_pid, id);
    if (!row) return std::nullopt;
    // The row is declared after the connection and so is destroyed before it, as a statement must
    // be finished before its connection closes.
    return row->column_uint32(0);
}

std::optional<std::uint32_t> registry_pid(std::string_view id, const fs::path& owlery) {
    return registry_pid(Layout::of_owlery(owlery), id);
}

std::optional<std::string> registry_address(const Layout& layout, std::string_view id) {
    auto connection = open_registry(layout);
    if (!connection) return std::nullopt;
    const auto row = first_row_for_id(*connection, select_address, id);
    if (!row) return std::nullopt;
    return row->column_text(0);
}

std::optional<std::string> registry_address(std::string_view id, const fs::path& owlery) {
    return registry_address(Layout::of_owlery(owlery), id);
}

// The two columns are treated differently: a row without an address is useless for connecting and
// gives nothing, while an unreadable pid is passed on as an empty optional beside the address.
std::optional<RegisteredListener> registry_listener(const Layout& layout, std::string_view id) {
    auto connection = open_registry(layout);
    if (!connection) return std::nullopt;
    const auto row = first_row_for_id(*connection, select_listener, id);
    if (!row) return std::nullopt;
    auto address = row->column_text(0);
    if (!address) return std::nullopt;
    return RegisteredListener{std::move(*address), row->column_uint32(1)};
}

Result<void> registry_remove(const Layout& layout, std::string_view id) {
    auto connection = open_registry(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return delete_row(*connection, id);
}

Result<void> registry_remove(std::string_view id, const fs::path& owlery) {
    return registry_remove(Layout::of_owlery(owlery), id);
}

// Deletes one row at a time with no transaction around the loop, and the first failure ends it.
// With stale ids a, b and c and a failure at b, a stays deleted while b and c remain for a later
// call.
Result<void> remove_stale_agents(const Layout& layout) {
    auto connection = open_registry(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto stale = stale_ids(*connection);
    if (!stale) return std::unexpected(std::move(stale.error()));
    for (const auto& id : *stale) {
        if (auto deleted = delete_row(*connection, id); !deleted) return deleted;
    }
    return {};
}

Result<void> remove_stale_agents(const fs::path& owlery) { return remove_stale_agents(Layout::of_owlery(owlery)); }

Result<std::optional<std::vector<RegistryEntry>>> registry_entries(const Layout& layout) {
    // Opened without open_registry, since the set-up there would switch the journal mode and
    // create the table.
    auto connection = SqliteConnection::open(database_name_to_open(layout.registry()));
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto statement = connection->prepare(select_entries);
    // SQLite looks up table names while it prepares, so a file without the agents table shows
    // itself here and not at the first step.
    if (!statement) return std::nullopt;

    std::vector<RegistryEntry> entries;
    for (;;) {
        const auto row = statement->step();
        if (!row || !*row) break;
        auto id = statement->column_text(0);
        auto address = statement->column_text(1);
        const auto pid = statement->column_uint32(2);
        // All three values are required here, unlike in registry_listener, which accepts a row
        // without a readable pid.
        if (!id || !address || !pid) continue;
        entries.push_back(RegistryEntry{std::move(*id), std::move(*address), *pid});
    }
    // A table with no readable rows gives an empty list, which is distinct from the nothing
    // returned above.
    return entries;
}

Result<void> registry_insert_listener(const Layout& layout, const ListenerRow& row) {
    auto connection = open_registry(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto statement = connection->prepare(insert_listener);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The binds form a chain: each runs only if the one before succeeded, so `bound` holds the
    // first failure. If the address cannot be bound, pid and start are never tried and the row is
    // not written.
    Result<void> bound = statement->bind_text(1, row.id);
    if (bound) bound = statement->bind_text(2, row.address);
    if (bound) bound = statement->bind_int64(3, row.pid);
    if (bound) bound = statement->bind_text(4, row.started);
    if (!bound) return bound;
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// Success means the statement ran, not that a row went away. If the row of the owl now names pid
// 200 and the call passes 100, nothing matches, the row stays and the result is still success.
Result<void> registry_remove_listener(const Layout& layout, std::string_view id, std::uint32_t pid) {
    auto connection = open_registry(layout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto statement = connection->prepare(delete_own_listener);
    if (!statement) return std::unexpected(std::move(statement.error()));
    Result<void> bound = statement->bind_text(1, id);
    if (bound) bound = statement->bind_int64(2, pid);
    if (!bound) return bound;
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace qov
