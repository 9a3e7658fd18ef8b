#pragma once

// The tables of the two stores as they are created. The text is what lands
// in sqlite_master, and other programs that share a spool or the registry
// (listening owls create the agents table too) compare against it: keep it
// byte for byte.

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

// How a message is stored, by the sender's spool road and by the listener
// alike: one statement, so that a row never tells which road it came by.
inline constexpr char insert_message[] =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) VALUES (?1, ?2, ?3, ?4, 0)";
// The owl's own reads look only at the few rows that wait or are being
// printed, however many taken rows a spool holds; these partial indexes keep
// those reads from scanning the taken ones. Other programs' spools get them
// on the first read and keep working as before: the table is unchanged, and
// SQLite keeps an index up to date for every writer.
inline constexpr char create_waiting_index[] =
    "CREATE INDEX IF NOT EXISTS messages_waiting ON messages(id) WHERE delivered = 0";
inline constexpr char create_claimed_index[] =
    "CREATE INDEX IF NOT EXISTS messages_claimed ON messages(delivered) WHERE delivered < 0";

// The upgrade of spools made before these columns existed. On every other
// spool the statements fail with a duplicate column, which is expected.
inline constexpr char upgrade_delivered_column[] =
    "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0";
inline constexpr char upgrade_deferred_column[] = "ALTER TABLE messages ADD COLUMN deferred INTEGER NOT NULL DEFAULT 0";

}  // namespace qov
