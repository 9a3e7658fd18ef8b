/*
 * Gives the benchmarks a clean home to run in, a way to reduce samples to one figure, and direct
 * SQLite access to a spool. The home travels through the QOV_HOME variable of this process, which
 * both fresh_home and owlery_of set, so the last call decides which home later in-process calls
 * see. SQLite failures become exceptions, and a connection from open_plain belongs to the caller,
 * who must close it.
 */
#include "owl_bench_support.h"

#include "common/layout.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace qov::bench {

namespace fs = std::filesystem;

void fresh_home(const fs::path& home) {
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("QOV_HOME", home.c_str(), 1);
}

fs::path owlery_of(const fs::path& home) {
    ::setenv("QOV_HOME", home.c_str(), 1);
    const auto layout = Layout::resolve();
    if (!layout) throw std::runtime_error(layout.error().text());
    return layout->owlery();
}

// Sorts its own copy, so the caller's order is kept. With 10 values, a share of 0.5 gives rank 5
// and index 4, and 0.95 gives ceil(9.5) = 10 and index 9. The clamp keeps the rank inside the
// list, and no values give 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

sqlite3* open_plain(const fs::path& file) {
    sqlite3* database = nullptr;
    // Without the create flag a missing spool is an error, not a new empty database. SQLite can
    // hand back a handle even when opening fails, hence the close before the throw.
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_busy_timeout(database, 5000);
    execute(database, "PRAGMA journal_mode=WAL");
    return database;
}

void execute(sqlite3* database, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "unknown error";
        // The message belongs to SQLite's allocator; it is copied above and freed before the
        // throw.
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::int64_t count_rows(sqlite3* database, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare " + sql);
    }
    // Remains -1 if no row comes back, which no real count can equal.
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

}  // namespace qov::bench
