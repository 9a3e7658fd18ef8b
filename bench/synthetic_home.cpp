/*
 * Builds throwaway home directories with perches, spools, a registry and pid files as input for
 * the benchmarks. pick_pids comes first, since its live and dead process ids go into the records;
 * generate_home then builds the tree, drawing the mix, names and record details from one seeded
 * generator. That generator moves on with each draw, so adding, dropping or reordering draws
 * changes what follows for the same seed. Two further functions tidy a home that already exists.
 */
#include "synthetic_home.h"

#include "common/store_schema.h"

#include <sqlite3.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace qov::bench {

namespace fs = std::filesystem;

namespace {

// SplitMix64: tiny, fast and the same on every platform and library, which
// the standard distributions are not.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // The result lies in 0 to bound - 1; bound must not be 0, as the remainder would be undefined.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

void check(int result, sqlite3* database, const char* what) {
    if (result == SQLITE_OK || result == SQLITE_DONE) return;
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(database));
}

void execute(sqlite3* database, const std::string& sql) {
    check(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), database, "generator statement");
}

// Adds the quotes and escapes nothing, so the text must hold no apostrophe.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A spool as an owl leaves it: WAL journal, the table, `messages` rows with
// a few delivered and a few expired; closed, so the -wal and -shm files are gone.
std::string spool_image(const fs::path& work, std::size_t messages, std::size_t body_length, std::uint64_t seed) {
    const fs::path file = work / ("template-" + std::to_string(messages) + "-" + std::to_string(body_length) + ".db");
    // A file left by an earlier run would keep its rows, as the table is created only if it does
    // not exist.
    fs::remove(file);
    sqlite3* database = nullptr;
    check(sqlite3_open(file.c_str(), &database), database, "template spool");
    // The mode is recorded in the database file, so copies of the image open in WAL mode too.
    execute(database, "PRAGMA journal_mode=WAL");
    execute(database, create_messages_table);
    execute(database, "BEGIN");
    // A generator of its own, so that the number of rows does not shift the caller's draws.
    Random random(seed);
    for (std::size_t i = 0; i < messages; ++i) {
        // The length runs from body_length to twice that, both included: 40 gives 40 to 80 copies
        // of one letter.
        const std::string body(body_length + random.below(body_length + 1), static_cast<char>('a' + random.below(26)));
        const bool delivered = random.below(4) == 0;
        // About one row in five gets 60 seconds to live. The creation times start at 1700000000,
        // in 2023 as Unix time, so that span is long over when a benchmark runs.
        const long ttl = random.below(5) == 0 ? 60 : 0;
        execute(database,
                "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered, deferred) VALUES (" +
                    quoted("owl-sender") + ", " + quoted(body) + ", " + std::to_string(1700000000 + i) + ", " +
                    std::to_string(ttl) + ", " + (delivered ? "1" : "0") + ", 0)");
    }
    execute(database, "COMMIT");
    // Closing the last connection moves the content of the WAL into the main file. Reading the
    // bytes before this could miss the rows.
    check(sqlite3_close(database), database, "template close");
    std::string image = read_bytes(file);
    fs::remove(file);
    return image;
}

// The mix of perches, in slots of a hundred: each attribute is a list of a
// hundred values in the shares below, shuffled with the seed, and perch i
// takes slot i % 100 of every list. Homes of any multiple of a hundred
// perches thus hold exactly the same mix, so that their costs per perch can
// be compared.
constexpr std::size_t slots = 100;

enum class Pid { Live, Dead, Text };
enum class Parent { None, Live, Dead };

// Parallel lists of a hundred entries, read at the same slot for one perch. They are shuffled
// separately, so a state is not tied to a fixed kind of pid or parent.
struct Mix {
    std::vector<const char*> state;  // nullptr: no info.json; "sleeping": a record no reader accepts
    std::vector<bool> ready;
    std::vector<Pid> pid;
    std::vector<Parent> parent;
    std::vector<bool> large_spool;
};

template <typename Value>
std::vector<Value> shuffled(std::initializer_list<std::pair<Value, std::size_t>> shares, Random& random) {
    std::vector<Value> values;
    for (const auto& [value, count] : shares) values.insert(values.end(), count, value);
    // Forces exactly a hundred entries: shares that fall short are filled up with the last value,
    // and a surplus is cut. The shares must give at least one value for back() to exist.
    values.resize(slots, values.back());
    for (std::size_t i = slots - 1; i > 0; --i) {
        const std::size_t j = random.below(i + 1);
        const Value kept = values[i];  // by value: std::vector<bool> hands out proxies
        values[i] = values[j];
        values[j] = kept;
    }
    return values;
}

Mix make_mix(double ready_share, Random& random) {
    // The added half rounds to the nearest slot: 0.29 * 100 comes out slightly under 29 in binary,
    // and truncation alone would give 28. The share must lie within 0 to 1, or the count of false
    // slots below would wrap around.
    const auto ready = static_cast<std::size_t>(ready_share * slots + 0.5);
    Mix mix;
    mix.state = shuffled<const char*>({{"listener", 30},
                                       {"capsule", 15},
                                       {"live", 15},
                                       {"psyche", 10},
                                       {"spine", 5},
                                       {"touch", 5},
                                       {"working", 10},
                                       {"sleeping", 4},
                                       {nullptr, 6}},
                                      random);
    mix.ready = shuffled<bool>({{true, ready}, {false, slots - ready}}, random);
    mix.pid = shuffled<Pid>({{Pid::Live, 40}, {Pid::Text, 5}, {Pid::Dead, 55}}, random);
    mix.parent = shuffled<Parent>({{Parent::None, 34}, {Parent::Live, 33}, {Parent::Dead, 33}}, random);
    mix.large_spool = shuffled<bool>({{true, 2}, {false, 98}}, random);
    return mix;
}

std::uint32_t pick(const std::vector<std::uint32_t>& pids, Random& random) { return pids[random.below(pids.size())]; }

// The JSON is joined by hand without escaping, so id and state must be plain text. state must not
// be null; generate_home skips the call for slots without one.
std::string record(const std::string& id, const char* state, Pid pid_kind, Parent parent_kind, Random& random,
                   const Pids& pids) {
    // Only Live takes a live id; Text shares the dead ones and gets its quotes on the next line.
    std::string pid = std::to_string(pick(pid_kind == Pid::Live ? pids.live : pids.dead, random));
    if (pid_kind == Pid::Text) pid = "\"" + pid + "\"";  // a text pid, never used as a process id
    std::string parent = "null";
    if (parent_kind == Parent::Live) parent = std::to_string(pick(pids.live, random));
    if (parent_kind == Parent::Dead) parent = std::to_string(pick(pids.dead, random));
    return "{\"owl_id\":\"" + id + "\",\"started\":\"2025-01-01T00:00:00Z\",\"mode\":\"agent\",\"pid\":" + pid +
           ",\"session_id\":\"session-" + std::to_string(random.next() % 1000000) + "\",\"state\":\"" + state +
           "\",\"parent_pid\":" + parent + ",\"parent_id\":null,\"agent_id\":null}\n";
}

// Keeps the lowest digits, padded with zeros: hex(0x1234, 6) gives 001234, and hex(0xabc, 2) gives
// bc.
std::string hex(std::uint64_t value, int digits) {
    static constexpr char symbols[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = symbols[value & 15];
    return text;
}

// Registry rows of listeners that no longer answer: refused ports, a word
// that is no address, live and dead processes. None belongs to a perch the
// send benchmark writes to.
void write_registry(const fs::path& owlery, std::size_t rows, Random& random, const Pids& pids) {
    sqlite3* database = nullptr;
    const fs::path file = owlery / ".registry";
    check(sqlite3_open(file.c_str(), &database), database, "registry");
    execute(database, "PRAGMA journal_mode=WAL");
    execute(database, create_agents_table);
    execute(database, "BEGIN");
    static constexpr const char* addresses[] = {"127.0.0.1:1", "[::1]:1", "owl-host:7000"};
    for (std::size_t i = 0; i < rows; ++i) {
        const bool live = random.below(2) == 0;
        execute(database, "INSERT INTO agents VALUES (" + quoted("agent-" + std::to_string(i)) + ", " +
                              quoted(addresses[random.below(3)]) + ", " +
                              std::to_string(pick(live ? pids.live : pids.dead, random)) + ", '2025-01-01')");
    }
    execute(database, "COMMIT");
    check(sqlite3_close(database), database, "registry close");
}

void write_wrapper_pid_files(const fs::path& status, std::size_t files, Random& random, const Pids& pids) {
    for (std::size_t i = 0; i < files; ++i) {
        const bool live = random.below(2) == 0;
        write_text(status / (".psyche-wrapper-" + std::to_string(i) + ".pid"),
                   std::to_string(pick(live ? pids.live : pids.dead, random)) + "\n");
    }
    write_text(status / "heartbeat.json", "{}\n");
}

}  // namespace

Pids pick_pids() {
    Pids pids;
    pids.live = {static_cast<std::uint32_t>(::getpid()), 1};
    std::uint32_t candidate = 32760;
    if (std::ifstream in("/proc/sys/kernel/pid_max"); in >> candidate) --candidate;
    for (; candidate > 300 && pids.dead.size() < 8; --candidate) {
        // Signal 0 delivers nothing and just tests for existence. ESRCH means that no such process
        // exists; a refusal for lack of rights means that one does, so it is not counted as dead.
        // The finding holds for the moment of the scan.
        if (::kill(static_cast<pid_t>(candidate), 0) != 0 && errno == ESRCH) pids.dead.push_back(candidate);
    }
    return pids;
}

void generate_home(const fs::path& home, const HomeShape& shape, const Pids& pids) {
    // Deletes the directory with all its contents, so home must be a path given over to the
    // benchmark.
    fs::remove_all(home);
    for (const char* directory : {"owlery", "status", "psyches/tracked", "pulses", "logs_latest"}) {
        fs::create_directories(home / directory);
    }
    const fs::path owlery = home / "owlery";
    Random random(shape.seed);
    // Both images are built once and then written into the perches as bytes, which spares a SQLite
    // session per perch. The template files are placed in home for a moment, so the directories
    // must exist by now.
    const std::string small_spool = spool_image(home, shape.messages_per_spool, 40, shape.seed);
    const std::string large_spool = spool_image(home, 120, 80, shape.seed + 1);

    const Mix mix = make_mix(shape.ready_share, random);
    for (std::size_t i = 0; i < shape.perches; ++i) {
        // With 250 perches, slots 0 to 49 are used three times and the others twice.
        const std::size_t slot = i % slots;
        // Random names, a few in upper case, so that listing order and sorted
        // order differ.
        std::string id = "owl-" + hex(random.next(), 10);
        if (random.below(16) == 0) id[0] = 'O';
        const fs::path perch = owlery / id;
        fs::create_directory(perch);
        if (const char* state = mix.state[slot]) {
            write_text(perch / "info.json", record(id, state, mix.pid[slot], mix.parent[slot], random, pids));
        }
        if (mix.ready[slot]) write_text(perch / "ready", "");
        write_text(perch / "spool.db", mix.large_spool[slot] ? large_spool : small_spool);
    }
    write_text(owlery / ".session-cache", "session-1\towl-a\n");
    // Grows with the home up to a cap: 100 perches give 4 rows, 1000 give 22, and from 1150 on it
    // stays at 25. The pid files below go from 3 at 100 perches to 40 at 3800.
    write_registry(owlery, std::min<std::size_t>(25, 2 + shape.perches / 50), random, pids);
    write_wrapper_pid_files(home / "status", std::min<std::size_t>(40, 2 + shape.perches / 100), random, pids);
}

// Call it with no connection open on the spools: commits that sit only in a -wal file are lost
// with it. A home without an owlery ends the loop quietly.
void clear_spool_companions(const fs::path& home) {
    std::error_code error;
    for (fs::directory_iterator perch(home / "owlery", error), end; !error && perch != end; perch.increment(error)) {
        // A separate code, so that a failed removal in one perch does not end the walk over the
        // others.
        std::error_code ignored;
        fs::remove(perch->path() / "spool.db-wal", ignored);
        fs::remove(perch->path() / "spool.db-shm", ignored);
    }
}

// Leaves the perch with a spool and nothing else. The old directory goes first, so that neither
// messages of an earlier run nor a leftover -wal can mix into the new spool. Body length and seed
// are fixed, so equal message counts give the same rows on each reset.
void reset_offline_perch(const fs::path& home, const char* id, std::size_t messages) {
    const fs::path perch = home / "owlery" / id;
    fs::remove_all(perch);
    fs::create_directories(perch);
    write_text(perch / "spool.db", spool_image(home, messages, 40, 99));
}

}  // namespace qov::bench
