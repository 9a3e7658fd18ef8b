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

}  // namespace qov
