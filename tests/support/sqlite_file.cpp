/*
 * Runs SQL text on one SQLite connection that lives as long as the object, and turns SQLite's
 * error codes into exceptions that carry its message. Queries all go through rows: text takes the
 * first value of its result, and integer parses what text returns.
 */
#include "support/sqlite_file.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qov::testing {

namespace {

// SQLite takes file names as UTF-8 on every platform.
std::string utf8_name(const std::filesystem::path& file) {
    // In C++20 u8string yields char8_t, so the bytes are copied unchanged into a plain string.
    const auto text = file.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

SqliteFile::SqliteFile(const std::filesystem::path& file) {
    const int result =
        sqlite3_open_v2(utf8_name(file).c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. The close is
        // needed here because the destructor does not run after a throwing constructor.
        const std::string message = sqlite3_errmsg(database_);
        sqlite3_close(database_);
        throw std::runtime_error("cannot open " + utf8_name(file) + ": " + message);
    }
    // A statement that meets another connection's lock retries for up to 5 seconds before it fails
    // as busy.
    sqlite3_busy_timeout(database_, 5000);
}

SqliteFile::~SqliteFile() { sqlite3_close_v2(database_); }

void SqliteFile::execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(text + " in: " + sql);
    }
}

std::vector<std::vector<std::optional<std::string>>> SqliteFile::rows(const std::string& sql) {
    std::vector<std::vector<std::optional<std::string>>> result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string(sqlite3_errmsg(database_)) + " in: " + sql);
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        auto& row = result.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // The text is asked for before the byte count, which then counts that text form.
            // Taking the length from SQLite keeps values with embedded zero bytes whole.
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (value == nullptr) row.emplace_back();
            else
                row.emplace_back(std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
    }
    // Finalizing before the check releases the statement on success and failure alike; step still
    // holds the outcome.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(database_)) + " in: " + sql);
    return result;
}

std::string SqliteFile::text(const std::string& sql) {
    const auto result = rows(sql);
    // No row and a NULL both throw, while an empty string counts as a value.
    if (result.empty() || result.front().empty() || !result.front().front()) {
        throw std::runtime_error("no value from: " + sql);
    }
    return *result.front().front();
}

// stoll reads the leading number only: "12.7" gives 12, and text without one throws
// std::invalid_argument.
std::int64_t SqliteFile::integer(const std::string& sql) { return std::stoll(text(sql)); }

}  // namespace qov::testing
