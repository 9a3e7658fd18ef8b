#pragma once

// The set-up of a connection just opened: the statements it runs first
// (journal mode, busy timeout, schema), made to wait for other processes as
// every later statement does, and the check that the files it opened belong
// to one database.
//
// SQLite's busy timeout does not cover every lock those statements take. The
// switch of a new database to the write-ahead journal first reads the file's
// header and then writes it; when another process holds the write lock at
// that moment, SQLite refuses the upgrade at once instead of waiting (waiting
// while holding a read lock could deadlock two connections), and a process
// that opens a spool while another creates it fails with "database is
// locked". A set-up statement that fails with the busy code is therefore run
// again after a short pause, within the same 5000 ms the busy timeout allows.

#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

namespace qov {

// Runs `sql` on `connection`; while it fails with SQLite's busy code (any
// extended form) and `deadline` has not passed, pauses briefly and runs it
// again. The last failure is returned. A set-up's deadline is busy_budget
// from the moment its connection was opened.
std::expected<void, Error> execute_set_up(SqliteConnection& connection, std::string_view sql,
                                          std::chrono::steady_clock::time_point deadline);

// The statements every store connection starts with, each through
// execute_set_up: the switch to the write-ahead journal, the busy timeout of
// 5000 ms, and `create_table`. The busy timeout is then waited out in the
// connection's own short steps (SqliteConnection::wait_when_busy) rather than
// in the backing-off ones the pragma installs.
std::expected<void, Error> set_up_connection(SqliteConnection& connection, std::string_view create_table,
                                             std::chrono::steady_clock::time_point deadline);

// True when the database file the connection opened is no longer the file at
// its path: it was deleted, or its directory moved away, and maybe another
// file made in its place. Its journal and shared-memory index are opened by
// path after the database itself, so such a connection may hold the database
// of one spool and the journal of another; it must not be used.
bool database_has_moved(const SqliteConnection& connection);

// Keeps the connection, when it closes as the last one on its database, from
// moving the write-ahead journal into the database and deleting the journal
// and the shared-memory index, which SQLite does by name. The connection's
// database may be deleted while it is open and another one made at its path
// (stop removes perches, owls start again); SQLite checks for that before it
// deletes, but only by the file's inode number, which the file system gives
// to the next new file once the old one is gone. The journal is moved into
// the database all the same whenever it grows past SQLite's automatic
// checkpoint size, by the writer and through its own open files.
void keep_journal_on_close(SqliteConnection& connection);

// What keep_journal_on_close leaves undone, done safely: a writer moves the
// journal's pages into the database and empties the journal through its own
// open files, so that the next connection to open the spool alone does not
// have to read a long journal back. Nothing waits for other connections: a
// checkpoint that meets one moves what it can and leaves the rest to a later
// writer. Failures are ignored: the pages stay in the journal, where readers
// find them.
void move_journal_into_database(SqliteConnection& connection);

// The error of giving up on a database that kept moving: SQLite's own code
// for a database moved since it was opened.
Error moved_database_error(const std::filesystem::path& file);

}  // namespace qov
