/*
 * Prepares fresh store connections and looks after their write-ahead journal. set_up_connection
 * runs its statements in a fixed order through execute_set_up, which repeats a busy one until a
 * shared deadline; the other functions deal with moved files and with checkpoints.
 */
#include "common/set_up_statement.h"

#include "platform/path_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace qov {

std::expected<void, Error> execute_set_up(SqliteConnection& connection, std::string_view sql,
                                          std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto done = connection.execute(sql);
        if (done || done.error().database_code() != SQLITE_BUSY) return done;
        const auto now = std::chrono::steady_clock::now();
        // Checked after the attempt, so the statement runs at least once even when the deadline
        // has already passed.
        if (now >= deadline) return done;
        // The pause never reaches past the deadline: with 3 ms left and a longer busy_pause it
        // sleeps 3 ms, then makes one last try.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(busy_pause, deadline - now));
    }
}

std::expected<void, Error> set_up_connection(SqliteConnection& connection, std::string_view create_table,
                                             std::chrono::steady_clock::time_point deadline) {
    if (auto done = execute_set_up(connection, "PRAGMA journal_mode=WAL", deadline); !done) return done;
    if (auto done = execute_set_up(connection, "PRAGMA busy_timeout=5000", deadline); !done) return done;
    connection.wait_when_busy(busy_budget);
    return execute_set_up(connection, create_table, deadline);
}

bool database_has_moved(const SqliteConnection& connection) {
    int moved = 0;
    const int result = sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    // When SQLite cannot answer, the file counts as not moved.
    return result == SQLITE_OK && moved != 0;
}

void keep_journal_on_close(SqliteConnection& connection) {
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void move_journal_into_database(SqliteConnection& connection) {
    // Truncating the journal needs a moment without readers; rather than wait
    // for one, the checkpoint gives up at once (having moved what it could)
    // and a later writer truncates.
    connection.wait_when_busy(std::chrono::milliseconds{0});
    sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Restores the usual waiting, or later statements on this connection would fail at the first
    // lock they meet.
    connection.wait_when_busy(busy_budget);
}

Error moved_database_error(const std::filesystem::path& file) {
    return Error::database(
        SQLITE_READONLY, SQLITE_READONLY_DBMOVED,
        "the database file kept being removed or replaced while it was opened: " + platform::path_to_utf8(file));
}

}  // namespace qov
