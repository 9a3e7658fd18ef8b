#pragma once

// The cost floor of each command: the least code that performs exactly the
// steps every implementation must perform (the same directory reads, stats,
// file reads, process queries and SQLite statements), with none of the
// product's validation, error values or text handling. It reads the home
// from QOV_HOME only and is measured side by side with the product.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace qov::bench::floor {

// --- Paths: QOV_HOME and the directories below it, created when missing ----
std::optional<std::string> home();
std::optional<std::string> owlery();
std::optional<std::string> status();

// The names of a directory's entries that are directories, links followed,
// in listing order; the type from the listing is trusted, a stat is made
// only where it gives none.
std::optional<std::vector<std::string>> directory_names(const std::string& directory);

// --- The perch record, picked out of info.json without validating ----------
enum class State { Listener, Capsule, Live, Psyche, Spine, Touch, Working };

struct Record {
    State state = State::Listener;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> parent_pid;
};

std::optional<Record> read_record(const std::string& perch);
const char* state_name(State state);
bool is_alive(std::uint32_t pid);
bool exists(const std::string& path);

// --- The spool: open with the mandated steps, then one statement -----------
// Prepares, steps to the end, finalizes; SQLITE_OK when the statement ran.
int run(sqlite3* database, const char* sql);
sqlite3* open_spool(const std::string& perch);
std::optional<std::int64_t> pending_count(const std::string& perch);
struct SpoolStats {
    std::int64_t messages = 0;
    std::int64_t total_length = 0;
};
std::optional<SpoolStats> spool_stats(const std::string& perch);
bool enqueue_message(const std::string& perch, const std::string& from, const std::string& body);

// --- The commands ------------------------------------------------------------
struct ListRow {
    std::string id;
    std::int64_t pending = 0;
    const char* state = "unknown";
    bool online = false;
    bool is_live = false;
};

struct ListRows {
    std::vector<ListRow> online;
    std::vector<ListRow> offline;
};

ListRows list(bool online_only, bool live_only, bool include_psyches);

struct DoctorRow {
    std::string name;
    const char* status = "pass";
    std::string detail;
};

std::vector<DoctorRow> doctor();
std::vector<DoctorRow> check_spools();

enum class SendStatus { Sent, Queued, NoPerch, EmptyMessage };
SendStatus send(const std::string& target, const std::string& from, const std::string& body);

}  // namespace qov::bench::floor
