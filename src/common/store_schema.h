#pragma once

// The tables of the stores as they are created: the spool, the registry and
// the bridge's outbox. The text is what lands in sqlite_master, and other
// programs that share a spool or the registry (listening owls create the
// agents table too) compare against it: keep it byte for byte.

#include "common/sql_text.h"

#include <cstdint>

namespace qov {

inline constexpr char create_messages_table[] =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0,\n"
    "            deferred INTEGER NOT NULL DEFAULT 0\n"
    "        )";

inline constexpr char create_agents_table[] =
    "CREATE TABLE IF NOT EXISTS agents (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            address TEXT NOT NULL,\n"
    "            pid INTEGER NOT NULL,\n"
    "            started TEXT NOT NULL\n"
    "        )";

// A message's state is its `delivered` column, which other programs read as
// "0 waits, anything else is taken"; the owl's own readers add claims (see
// spool_reading.h). Each state is written here once, as the SQL text that
// sets it and tests for it, and every statement is built from these; the
// table's default above, 0, is the waiting state.
inline constexpr char state_waiting[] = "delivered = 0";
inline constexpr char state_taken[] = "delivered = 1";
// Only tested for: a claim holds minus the second at which it runs out, and
// a message waiting or claimed is not taken.
inline constexpr char state_claimed[] = "delivered < 0";
inline constexpr char state_not_taken[] = "delivered <= 0";

// The same rule for a value read back: taken is any positive value, whoever
// wrote it.
constexpr bool is_taken_state(std::int64_t delivered) { return delivered > 0; }

// How a message is stored, by the sender's spool road and by the listener
// alike: one statement, so that a row never tells which road it came by.
inline constexpr char insert_message[] =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) VALUES (?1, ?2, ?3, ?4, 0)";
// The owl's own reads look only at the few rows that wait or are being
// printed, however many taken rows a spool holds; these partial indexes keep
// those reads from scanning the taken ones. Other programs' spools get them
// on the first read and keep working as before: the table is unchanged, and
// SQLite keeps an index up to date for every writer.
inline constexpr auto create_waiting_index =
    joined_sql("CREATE INDEX IF NOT EXISTS messages_waiting ON messages(id) WHERE ", state_waiting);
inline constexpr auto create_claimed_index =
    joined_sql("CREATE INDEX IF NOT EXISTS messages_claimed ON messages(delivered) WHERE ", state_claimed);

// The upgrade of spools made before these columns existed. On every other
// spool the statements fail with a duplicate column, which is expected.
inline constexpr char upgrade_delivered_column[] =
    "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0";
inline constexpr char upgrade_deferred_column[] = "ALTER TABLE messages ADD COLUMN deferred INTEGER NOT NULL DEFAULT 0";

// The bridge's store, `bridge.db`: the outbox of messages handed to the
// bridge and not yet taken by the server.
inline constexpr char create_outbox_table[] =
    "CREATE TABLE IF NOT EXISTS outbox (\n"
    "    row INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    message_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    machine TEXT NOT NULL,\n"
    "    from_id TEXT NOT NULL,\n"
    "    body TEXT NOT NULL\n"
    ")";
// Rows the server refused for good, kept for whoever looks, out of the way
// of the rows after them.
inline constexpr char create_set_aside_table[] =
    "CREATE TABLE IF NOT EXISTS set_aside (\n"
    "    row INTEGER PRIMARY KEY,\n"
    "    message_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    machine TEXT NOT NULL,\n"
    "    from_id TEXT NOT NULL,\n"
    "    body TEXT NOT NULL,\n"
    "    reason TEXT NOT NULL\n"
    ")";
// What the bridge tells its senders: the home's identity, the server's
// payload limit, where the running bridge takes messages handed over.
inline constexpr char create_bridge_settings_table[] =
    "CREATE TABLE IF NOT EXISTS bridge_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)";
// What the bridge has learnt of the other machines' perches.
inline constexpr char create_remote_perches_table[] =
    "CREATE TABLE IF NOT EXISTS remote_perches (\n"
    "    machine TEXT NOT NULL,\n"
    "    id TEXT NOT NULL,\n"
    "    online_until INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (machine, id)\n"
    ")";

}  // namespace qov
