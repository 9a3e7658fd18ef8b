/*
 * Writes and deletes the row by which a listening owl is found, each through a registry connection
 * opened for that one call. Both functions bind their values in order, stop at the first failure
 * and step the statement once.
 */
#include "common/registry_listener.h"

#include "common/registry.h"

#include <utility>

namespace qov {

namespace {

// The order of the placeholders has to match the bind calls in registry_insert_listener, which
// address them by number.
constexpr std::string_view insert_listener =
    "INSERT OR REPLACE INTO agents (id, address, pid, started) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view delete_own_listener = "DELETE FROM agents WHERE id = ?1 AND pid = ?2";

}  // namespace

Result<void> registry_insert_listener(const Layout& layout, const ListenerRow& row) {
    auto connection = open_registry(layout.owlery());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto statement = connection->prepare(insert_listener);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // Once a bind fails, the later ones are skipped and its error is returned before anything is
    // written.
    Result<void> bound = statement->bind_text(1, row.id);
    if (bound) bound = statement->bind_text(2, row.address);
    if (bound) bound = statement->bind_int64(3, row.pid);
    if (bound) bound = statement->bind_text(4, row.started);
    if (!bound) return bound;
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

Result<void> registry_remove_listener(const Layout& layout, std::string_view id, std::uint32_t pid) {
    auto connection = open_registry(layout.owlery());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto statement = connection->prepare(delete_own_listener);
    if (!statement) return std::unexpected(std::move(statement.error()));
    Result<void> bound = statement->bind_text(1, id);
    if (bound) bound = statement->bind_int64(2, pid);
    if (!bound) return bound;
    // Only an error is looked at, so a row already taken over by another pid, or already gone,
    // ends in success too.
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace qov
