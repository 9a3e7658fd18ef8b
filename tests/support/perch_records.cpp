/*
 * Builds on-disk fixtures for command tests: a JSON text per perch and rows in an SQLite registry.
 * Arguments are pasted into the JSON and SQL without escaping, so callers must pass text that is
 * already valid there.
 */
#include "support/perch_records.h"

#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace qov::testing {

std::string info_json(const std::string& state, const std::string& pid_json, const std::string& parent_json) {
    // With state "live", pid_json 42 and parent_json 7, the text ends in
    // "pid":42,"session_id":"session","state":"live","parent_pid":7}.
    std::string text = R"({"owl_id":"owl","started":"2024-01-01T00:00:00Z","mode":"test","pid":)" + pid_json +
                       R"(,"session_id":"session","state":")" + state + "\"";
    if (!parent_json.empty()) text += R"(,"parent_pid":)" + parent_json;
    return text + "}";
}

void write_info(const std::filesystem::path& perch, const std::string& state, const std::string& pid_json,
                const std::string& parent_json) {
    write_text(perch / "info.json", info_json(state, pid_json, parent_json));
}

void register_listener(const std::filesystem::path& owlery, const std::string& id, const std::string& address,
                       std::int64_t pid) {
    // SQLite creates a missing database file but not its directory.
    std::filesystem::create_directories(owlery);
    SqliteFile registry(owlery / ".registry");
    registry.execute(
        "CREATE TABLE IF NOT EXISTS agents (id TEXT PRIMARY KEY, address TEXT NOT NULL, "
        "pid INTEGER NOT NULL, started TEXT NOT NULL)");
    // The id is the primary key, so each row in one registry needs its own.
    registry.execute("INSERT INTO agents (id, address, pid, started) VALUES ('" + id + "', '" + address + "', " +
                     std::to_string(pid) + ", 'now')");
}

}  // namespace qov::testing
