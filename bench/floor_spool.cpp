#include "common/store_schema.h"
#include "floor.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

namespace qov::bench::floor {

namespace {

// Gives the first column of the first row, or nullopt when the statement fails or yields no row.
// With bind_now the current time in seconds goes to ?1, which the SQL must then contain.
std::optional<std::int64_t> single_value(sqlite3* database, const char* sql, bool bind_now) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
    if (bind_now) sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(::time(nullptr)));
    std::optional<std::int64_t> value;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

}  // namespace

int run(sqlite3* database, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
    if (result != SQLITE_OK) return result;
    do {
        result = sqlite3_step(statement);
    } while (result == SQLITE_ROW);
    sqlite3_finalize(statement);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// The caller owns the returned connection and must close it; nullptr means that nothing is left
// open.
sqlite3* open_spool(const std::string& perch) {
    struct stat status {};
    // The perch directory is made when absent; EEXIST means another process was quicker.
    if (::stat(perch.c_str(), &status) != 0 && ::mkdir(perch.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
    const std::string file = perch + "/spool.db";
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that holds resources, so it is closed here too.
        sqlite3_close(database);
        return nullptr;
    }
    sqlite3_extended_result_codes(database, 1);
    // Set before the first statement, so that the switch to WAL already waits up to 5 seconds for
    // another connection's lock instead of failing at once.
    sqlite3_busy_timeout(database, 5000);
    if (run(database, "PRAGMA journal_mode=WAL") != SQLITE_OK ||
        run(database, "PRAGMA busy_timeout=5000") != SQLITE_OK || run(database, create_messages_table) != SQLITE_OK) {
        sqlite3_close(database);
        return nullptr;
    }
    // Results are ignored because ADD COLUMN fails when the column is already there, the usual
    // case after the first open. Both must follow the table's creation, and the default is what
    // lets a NOT NULL column join a table that has rows.
    run(database, "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0");
    run(database, "ALTER TABLE messages ADD COLUMN deferred INTEGER NOT NULL DEFAULT 0");
    return database;
}

std::optional<std::int64_t> pending_count(const std::string& perch) {
    sqlite3* database = open_spool(perch);
    if (database == nullptr) return std::nullopt;
    // A ttl of 0 or less never expires. Otherwise the last second still counts: a message created
    // at 1000 with ttl 60 is pending at 1060 and gone from the count at 1061.
    const auto count = single_value(
        database,
        "SELECT COUNT(*) FROM messages WHERE delivered = 0 AND (ttl_seconds <= 0 OR created_at + ttl_seconds >= ?1)",
        true);
    sqlite3_close(database);
    return count;
}

std::optional<SpoolStats> spool_stats(const std::string& perch) {
    sqlite3* database = open_spool(perch);
    if (database == nullptr) return std::nullopt;
    std::optional<SpoolStats> stats;
    const auto messages = single_value(database, "SELECT COUNT(*) FROM messages", false);
    if (messages) {
        // SUM over no rows is NULL, which COALESCE turns into 0 for an empty spool. LENGTH counts
        // characters of text, not bytes.
        const auto length = single_value(database, "SELECT COALESCE(SUM(LENGTH(body)), 0) FROM messages", false);
        // The stats are filled only when both queries succeed, so a caller never sees one figure
        // without the other.
        if (length) stats = SpoolStats{*messages, *length};
    }
    sqlite3_close(database);
    return stats;
}

bool enqueue_message(const std::string& perch, const std::string& from, const std::string& body) {
    sqlite3* database = open_spool(perch);
    if (database == nullptr) return false;
    sqlite3_stmt* statement = nullptr;
    bool stored = false;
    if (sqlite3_prepare_v2(database,
                           "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) "
                           "VALUES (?1, ?2, ?3, ?4, 0)",
                           -1, &statement, nullptr) == SQLITE_OK) {
        // SQLITE_STATIC makes SQLite use the strings in place; that holds because from and body
        // outlive the statement, which is finalized below.
        sqlite3_bind_text(statement, 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(::time(nullptr)));
        // A ttl of 0 keeps the message pending until it is delivered; delivered itself is left to
        // its column default.
        sqlite3_bind_int64(statement, 4, 0);
        stored = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
    }
    // The marker follows a successful insert, so a failed one does not announce a message. Failure
    // to create the marker does not change the result.
    if (stored) {
        // The marker: created or truncated, nothing written.
        if (const auto owlery_path = owlery()) {
            const std::string marker = perch + "/.has-messages";
            const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) ::close(fd);
        }
    }
    sqlite3_close(database);
    return stored;
}

}  // namespace qov::bench::floor
