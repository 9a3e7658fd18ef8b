#pragma once

// The statements a connection runs right after opening (journal mode, busy
// timeout, schema), made to wait for other processes as every later statement
// does.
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
#include "common/store_error.h"

#include <chrono>
#include <expected>
#include <string_view>

namespace qov {

// How long a connection's set-up may wait on other processes: the busy
// timeout, counted from the moment the connection was opened.
constexpr std::chrono::milliseconds set_up_budget{5000};

// Runs `sql` on `connection`; while it fails with SQLite's busy code (any
// extended form) and `deadline` has not passed, pauses briefly and runs it
// again. The last failure is returned.
std::expected<void, StoreError> execute_set_up(SqliteConnection& connection, std::string_view sql,
                                               std::chrono::steady_clock::time_point deadline);

}  // namespace qov
