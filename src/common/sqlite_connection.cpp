#include "common/sqlite_connection.h"

#include "platform/files.h"
#include "platform/path_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace qov {

namespace fs = std::filesystem;

namespace {

// The error of a failed call on a connection. `result` is what the call
// returned; the message is the connection's own when it has one.
Error error_from(sqlite3* database, int result) {
    const char* message = database != nullptr ? sqlite3_errmsg(database) : nullptr;
    return Error::database(result & 0xff, result, message != nullptr ? message : sqlite3_errstr(result));
}

// The file name handed to SQLite, which takes UTF-8 on every platform: on
// POSIX the path's bytes unchanged, on Windows its UTF-16 text converted, or
// nothing when that text has no exact UTF-8 form. Connections are opened with
// SQLITE_OPEN_URI, under which a name starting with "file:" would be read as
// a URI with query parameters; a relative home such as "file:x" must stay a
// plain file name, so such a name is anchored at the current directory.
std::optional<std::string> database_file_name(const fs::path& file) {
    auto name = platform::exact_path_text(file);
    if (name && name->starts_with("file:")) name->insert(0, "./");
    return name;
}

}  // namespace

// --- SqliteStatement ---------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

std::expected<void, Error> SqliteStatement::bind_text(int index, std::string_view value) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL
    // rather than as the empty text.
    const char* data = value.data() != nullptr ? value.data() : "";
    const int result = sqlite3_bind_text64(statement_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (result != SQLITE_OK) return std::unexpected(error_from(sqlite3_db_handle(statement_), result));
    return {};
}

std::expected<void, Error> SqliteStatement::bind_int64(int index, std::int64_t value) {
    const int result = sqlite3_bind_int64(statement_, index, value);
    if (result != SQLITE_OK) return std::unexpected(error_from(sqlite3_db_handle(statement_), result));
    return {};
}

std::expected<bool, Error> SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    return std::unexpected(error_from(sqlite3_db_handle(statement_), result));
}

std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::string> SqliteStatement::column_text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return std::nullopt;  // out of memory while converting
    const int bytes = sqlite3_column_bytes(statement_, column);
    return std::string(text, static_cast<std::size_t>(bytes));
}

std::optional<std::uint32_t> SqliteStatement::column_uint32(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
    const sqlite3_int64 value = sqlite3_column_int64(statement_, column);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// --- SqliteConnection --------------------------------------------------------

Result<SqliteConnection> SqliteConnection::open(const fs::path& file, OpenMode mode) {
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    flags |= mode == OpenMode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == OpenMode::create) flags |= SQLITE_OPEN_CREATE;
    const auto name = database_file_name(file);
    if (!name) {
        // A replaced character would open, or create, some other file.
        return std::unexpected(error_from(nullptr, SQLITE_CANTOPEN).with_context("the path has no exact UTF-8 form"));
    }
    sqlite3* database = nullptr;
    const int result = sqlite3_open_v2(name->c_str(), &database, flags, nullptr);
    // Owned from here on: the handle is closed on every path, failures included.
    SqliteConnection connection(database);
    if (result != SQLITE_OK) {
        // Before the connection is closed, so that its message is still there.
        return std::unexpected(database != nullptr ? connection.last_error() : error_from(nullptr, result));
    }
    sqlite3_extended_result_codes(database, 1);
    connection.wait_when_busy(busy_budget);
    connection.lock_wait_->journal = fs::path(file) += "-wal";
    return connection;
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)), lock_wait_(std::move(other.lock_wait_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        close();
        database_ = std::exchange(other.database_, nullptr);
        lock_wait_ = std::move(other.lock_wait_);
    }
    return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

// close_v2 rather than close: should a statement still be alive, the handle is
// released as soon as that statement is finalized instead of leaking. Such a
// statement must not reach the busy handler's state, which goes with this
// object, so the handler goes first.
void SqliteConnection::close() {
    if (database_ == nullptr) return;
    if (lock_wait_) sqlite3_busy_handler(database_, nullptr, nullptr);
    sqlite3_close_v2(database_);
}

std::expected<SqliteStatement, Error> SqliteConnection::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(error_from(nullptr, SQLITE_TOOBIG));
    }
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(database_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    SqliteStatement owned(statement);
    if (result != SQLITE_OK) return std::unexpected(error_from(database_, result));
    // Text holding only white space or comments prepares to no statement.
    if (statement == nullptr) return std::unexpected(error_from(nullptr, SQLITE_MISUSE));
    return owned;
}

std::expected<void, Error> SqliteConnection::execute(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

void SqliteConnection::wait_when_busy(std::chrono::milliseconds budget) {
    if (!lock_wait_) lock_wait_ = std::make_unique<LockWait>();
    lock_wait_->budget = budget;
    // SQLite counts the calls for one lock from 0, so the first call marks
    // when the waiting began.
    const auto try_again = [](void* state, int calls) -> int {
        auto& wait = *static_cast<LockWait*>(state);
        const auto now = std::chrono::steady_clock::now();
        if (calls == 0) {
            wait.first_try = now;
            wait.progress_seen = now;
            wait.journal_looked_at = now;
            wait.journal_stamp = wait.journal.empty() ? std::nullopt : platform::file_stamp(wait.journal);
        }
        if (wait.holders_progressed(now)) wait.progress_seen = now;
        const auto left =
            std::min(wait.progress_seen + wait.budget,
                     wait.first_try + std::max<std::chrono::milliseconds>(wait.budget, busy_budget_while_progressing)) -
            now;
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(busy_pause, left));
        return 1;
    };
    sqlite3_busy_handler(database_, try_again, lock_wait_.get());
}

void SqliteConnection::wait_no_longer_than_budget() {
    if (lock_wait_) lock_wait_->journal.clear();
}

// Looked at every few tens of milliseconds, not at every try: a stat per
// millisecond would cost more than the wait it measures.
bool SqliteConnection::LockWait::holders_progressed(std::chrono::steady_clock::time_point now) {
    constexpr std::chrono::milliseconds look_every{50};
    if (journal.empty() || budget == std::chrono::milliseconds::zero() || now - journal_looked_at < look_every) {
        return false;
    }
    journal_looked_at = now;
    const auto stamp = platform::file_stamp(journal);
    const bool changed = stamp != journal_stamp;
    journal_stamp = stamp;
    return changed;
}

Error SqliteConnection::last_error() const { return error_from(database_, sqlite3_extended_errcode(database_)); }

void SqliteStatement::reset() { sqlite3_reset(statement_); }

std::int64_t SqliteConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(database_); }

std::string SqliteStatement::column_bytes(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return {};
    const int bytes = sqlite3_column_bytes(statement_, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(database_); }

}  // namespace qov
