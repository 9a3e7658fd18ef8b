// The floors of the owl side, each a process of its own like the product's:
//
//   qov_floor_owl intake PERCH COUNT     COUNT rows, one transaction each
//   qov_floor_owl read PERCH LIMIT [ack] the waiting rows, printed (and taken)
//   qov_floor_owl wait PERCH LIMIT       read and take them once any wait,
//                                        woken by a change in the perch
//
// intake prints its own time in seconds; the others are timed from outside,
// start to reaped, as the owl commands are.

#include "common/store_schema.h"
#include "floor.h"
#include "run_summary.h"

#include <sqlite3.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace qov::bench;

// The owl's own read of the waiting rows, word for word.
constexpr char select_waiting[] =
    "SELECT id, from_id, body, created_at FROM messages WHERE delivered = 0 "
    "AND (ttl_seconds <= 0 OR created_at + ttl_seconds >= ?1) AND id > ?2 ORDER BY id LIMIT ?3";

int intake(const std::string& perch, int count) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* database = floor::open_spool(perch);
    if (database == nullptr) return 1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, qov::insert_message, -1, &statement, nullptr) != SQLITE_OK) return 1;
    for (int i = 0; i < count; ++i) {
        const std::string body = message_body(i);
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, "bench-sender", -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, body.data(), static_cast<int>(body.size()) - 1, SQLITE_STATIC);
        sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(::time(nullptr)));
        sqlite3_bind_int64(statement, 4, 0);
        if (sqlite3_step(statement) != SQLITE_DONE) return 1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    std::printf("%.9f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

// Opens the spool that exists, with the two pragmas every connection sets.
sqlite3* open_existing(const std::string& perch) {
    sqlite3* database = nullptr;
    const std::string file = perch + "/spool.db";
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        return nullptr;
    }
    sqlite3_busy_timeout(database, 5000);
    if (floor::run(database, "PRAGMA journal_mode=WAL") != SQLITE_OK) {
        sqlite3_close(database);
        return nullptr;
    }
    return database;
}

// The waiting rows printed one a line; with `ack` taken in one transaction.
// The number of rows; -1 on failure.
int read_waiting(sqlite3* database, int limit, bool ack) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, select_waiting, -1, &statement, nullptr) != SQLITE_OK) return -1;
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(::time(nullptr)));
    sqlite3_bind_int64(statement, 2, 0);
    sqlite3_bind_int64(statement, 3, limit);
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(statement, 0));
        std::printf("%lld %s %s %lld\n", static_cast<long long>(ids.back()),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                    static_cast<long long>(sqlite3_column_int64(statement, 3)));
    }
    sqlite3_finalize(statement);
    if (ack && !ids.empty()) {
        std::fflush(stdout);
        if (floor::run(database, "BEGIN IMMEDIATE") != SQLITE_OK) return -1;
        if (sqlite3_prepare_v2(database, "UPDATE messages SET delivered = 1 WHERE id = ?1", -1, &statement, nullptr) !=
            SQLITE_OK) {
            return -1;
        }
        for (const auto id : ids) {
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, id);
            sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        if (floor::run(database, "COMMIT") != SQLITE_OK) return -1;
    }
    return static_cast<int>(ids.size());
}

int read(const std::string& perch, int limit, bool ack) {
    sqlite3* database = open_existing(perch);
    if (database == nullptr) return 1;
    const int rows = read_waiting(database, limit, ack);
    sqlite3_close(database);
    return rows < 0 ? 1 : 0;
}

// Watches the perch first, so that a row committed between the first look and
// the wait still wakes it.
int wait(const std::string& perch, int limit) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 ||
        ::inotify_add_watch(watch, perch.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        return 1;
    }
    sqlite3* database = open_existing(perch);
    if (database == nullptr) return 1;
    for (;;) {
        const int rows = read_waiting(database, limit, true);
        if (rows != 0) {
            sqlite3_close(database);
            return rows < 0 ? 1 : 0;
        }
        // Nothing for ten seconds: an empty answer, as a reader's wait ends.
        pollfd changed{watch, POLLIN, 0};
        if (::poll(&changed, 1, 10000) <= 0) {
            sqlite3_close(database);
            return 0;
        }
        alignas(inotify_event) char events[4096];
        if (::read(watch, events, sizeof events) < 0) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "intake") return intake(arguments[1], std::stoi(arguments[2]));
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "read") {
        return read(arguments[1], std::stoi(arguments[2]), arguments.size() == 4 && arguments[3] == "ack");
    }
    if (arguments.size() == 3 && arguments[0] == "wait") return wait(arguments[1], std::stoi(arguments[2]));
    std::fprintf(stderr, "usage: %s intake PERCH COUNT | read PERCH LIMIT [ack] | wait PERCH LIMIT\n", argv[0]);
    return 2;
}
