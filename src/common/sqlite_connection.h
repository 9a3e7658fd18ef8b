#pragma once

// A thin RAII layer over the SQLite C API: connections and statements are
// always released, errors come back as values with the result code, the
// extended code and SQLite's message.

#include "platform/error.h"
#include "platform/files.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qov {

class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_int64(int index, std::int64_t value);

    // Makes the statement ready to run again; the bindings stay until bound anew.
    void reset();

    // true when a row is ready, false when the statement is done.
    Result<bool> step();

    std::int64_t column_int64(int column) const;
    // The value's bytes as SQLite holds them for text, whatever they are; empty
    // for NULL. For text that other programs wrote and that may not be UTF-8.
    std::string column_bytes(int column) const;
    // Nothing when the value is not stored as text.
    std::optional<std::string> column_text(int column) const;
    // Nothing when the value is not an integer from 0 to 4294967295.
    std::optional<std::uint32_t> column_uint32(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

// How long a connection waits, in all, for a lock another connection holds
// before its statement fails with the busy code.
constexpr std::chrono::milliseconds busy_budget{5000};

// A waiter that sees the lock's holders make progress (the write-ahead journal
// changes: a commit, a checkpoint) waits on past busy_budget, since the lock
// will come its way; this caps the whole wait all the same.
constexpr std::chrono::milliseconds busy_budget_while_progressing{60000};

// The pause between two tries at a lock another connection holds. Locks are
// held for a few milliseconds (a commit's fsync); a waiter that looked less
// often than its rivals would lose each hand-over to them, so every waiter
// looks this often, for as long as it waits.
constexpr std::chrono::milliseconds busy_pause{1};

class SqliteConnection {
public:
    // Read and write, as every connection of the system opens; `create` also
    // makes the file when it is missing. `read_only` for a reader that must
    // leave the file as it found it (the watch of the home).
    enum class OpenMode { create, existing, read_only };

    // Opens with extended result codes on and wait_when_busy(busy_budget) in
    // force before any statement runs.
    static Result<SqliteConnection> open(const std::filesystem::path& file, OpenMode mode = OpenMode::create);

    SqliteConnection() = default;
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    // The number of rows the last statement changed.
    std::int64_t changes() const;

    // The rowid of the last row this connection inserted.
    std::int64_t last_insert_rowid() const;

    // Runs one statement to completion, ignoring any rows it returns.
    Result<void> execute(std::string_view sql);
    Result<SqliteStatement> prepare(std::string_view sql);

    // Makes a statement that meets a lock held by another connection try
    // again every busy_pause until `budget` has passed without the holders
    // making progress, in place of whatever busy handler or timeout was set
    // before. SQLite's own busy timeout waits as long but backs off to 100 ms
    // between tries, which lets a waiter starve while others keep taking the
    // lock. Progress is a change of the write-ahead journal: under a steady
    // stream of commits a waiter may lose many hand-overs in a row and still
    // get its turn, while a holder that sits on the lock writing nothing
    // (a stuck process, a long exclusive transaction) fails the waiter after
    // `budget` as before.
    void wait_when_busy(std::chrono::milliseconds budget);

    // From now on the budget holds whatever the holders do: for a waiter
    // that promised an answer within a bound (a listener to its senders).
    void wait_no_longer_than_budget();

private:
    // The set-up calls reach SQLite's file controls through the raw handle,
    // which nothing outside the stores sees.
    friend bool database_has_moved(const SqliteConnection& connection);
    friend void keep_journal_on_close(SqliteConnection& connection);
    friend void move_journal_into_database(SqliteConnection& connection);
    sqlite3* handle() const { return database_; }

    struct LockWait {
        std::chrono::milliseconds budget{};
        std::chrono::steady_clock::time_point first_try{};
        // The last sign of progress: the wait's start or the journal's last change.
        std::chrono::steady_clock::time_point progress_seen{};
        std::chrono::steady_clock::time_point journal_looked_at{};
        std::filesystem::path journal;
        std::optional<platform::FileStamp> journal_stamp;

        bool holders_progressed(std::chrono::steady_clock::time_point now);
    };

    explicit SqliteConnection(sqlite3* database) : database_(database) {}
    Error last_error() const;
    void close();

    sqlite3* database_ = nullptr;
    // Where the busy handler keeps its count of time; on the heap so that it
    // stays put when the connection is moved.
    std::unique_ptr<LockWait> lock_wait_;
};

}  // namespace qov
