#pragma once

// Direct access to a SQLite file through the C API, for fixtures that build
// databases the way other programs (or older versions) would, and for
// checking what the code under test wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace qov::testing {

class SqliteFile {
public:
    // Opens the file read-write, creating it when missing; throws on failure.
    explicit SqliteFile(const std::filesystem::path& file);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Runs one or more statements; throws with SQLite's message on failure.
    void execute(const std::string& sql);

    // Every row of a query, each value as SQLite's text form (NULL as nothing).
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql);

    // The first column of the first row.
    std::string text(const std::string& sql);
    std::int64_t integer(const std::string& sql);

private:
    sqlite3* database_ = nullptr;
};

}  // namespace qov::testing
