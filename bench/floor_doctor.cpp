/*
 * Runs the doctor's checks in a plain form and returns their findings as rows. doctor hands one
 * vector through six checks in a fixed order, each appending to it, and check_spools runs the last
 * of them alone. The checks over perches, pid files and spools remember the vector's size at their
 * start; if it has not grown by the end, they add a single pass row. A check that cannot get its
 * directory returns without a row.
 */
#include "floor.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qov::bench::floor {

namespace {

// All missing names share one row: without pulses and status the detail reads "missing: pulses,
// status".
void layout(std::vector<DoctorRow>& rows) {
    const auto base = home();
    if (!base) return;
    std::string missing;
    for (const char* name : {"owlery", "psyches/tracked", "pulses", "status", "logs_latest"}) {
        if (exists(*base + "/" + name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (missing.empty()) rows.push_back({"qov layout", "pass", "all subdirectories present at " + *base});
    else rows.push_back({"qov layout", "fail", "missing: " + missing});
}

// Only presence counts, so a variable set to empty text passes as well.
void environment(std::vector<DoctorRow>& rows) {
    const bool owl = std::getenv("OWL") != nullptr;
    const bool live = std::getenv("LIVE") != nullptr;
    if (owl && live) rows.push_back({"env vars", "pass", "$OWL and $LIVE both set"});
    else rows.push_back({"env vars", "warn", "missing"});
}

void stale_perches(std::vector<DoctorRow>& rows) {
    const auto owlery_path = owlery();
    if (!owlery_path) return;
    const auto names = directory_names(*owlery_path);
    if (!names) return;
    const std::size_t first = rows.size();
    unsigned active = 0;
    for (const std::string& name : *names) {
        const std::string perch = *owlery_path + "/" + name;
        // A perch without this file is skipped and counts as neither active nor stale.
        if (!exists(perch + "/ready")) continue;
        const auto record = read_record(perch);
        // An unreadable record or an absent pid counts as dead. One living process of the two is
        // enough to keep the perch active.
        const bool pid_alive = record && record->pid && is_alive(*record->pid);
        const bool parent_alive = record && record->parent_pid && is_alive(*record->parent_pid);
        if (pid_alive || parent_alive) {
            ++active;
            continue;
        }
        rows.push_back({"perch:" + name, "warn", "stale (pid + parent_pid dead)"});
    }
    if (rows.size() == first) rows.push_back({"stale perches", "pass", std::to_string(active) + " active, 0 stale"});
}

// A TCP connect with a 200 ms limit; the address as in the registry.
bool answers(const char* address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const std::string_view text(address);
    // The last colon splits off the port, since an IPv6 address has colons of its own:
    // "[::1]:7000" gives the host "[::1]" and port 7000. Without a colon the host is empty and the
    // port 0.
    const auto colon = text.rfind(':');
    const std::string host(text.substr(0, colon == std::string_view::npos ? 0 : colon));
    const int port = colon == std::string_view::npos ? 0 : std::atoi(address + colon + 1);
    // Both pointers view the same storage, which is large enough for either family; the branch
    // that matches fills it and sets the length.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton takes numeric addresses only, so no name lookup can delay the check.
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (host.size() > 2 && host.front() == '[' &&
               ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        // Text in neither form becomes port 0 on loopback, where no server can listen, so it goes
        // through the same socket calls and comes out as not answering.
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = 0;
        length = sizeof *v4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    // A non-blocking connect usually ends up here. The socket turns writable after a refusal too,
    // so SO_ERROR has to tell success from failure; no event within 200 ms counts as no answer.
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected =
            ::poll(&waiting, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

void registry(std::vector<DoctorRow>& rows) {
    const auto owlery_path = owlery();
    if (!owlery_path) return;
    const std::string file = *owlery_path + "/.registry";
    // Tested first because the open below may create the file, and a check should not leave a new
    // database behind.
    if (!exists(file)) {
        rows.push_back({"registry", "pass", "no registry database (normal if never used TCP)"});
        return;
    }
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when the open fails, so it is closed on this
        // path too.
        sqlite3_close(database);
        rows.push_back({"registry", "fail", "cannot open registry"});
        return;
    }
    sqlite3_extended_result_codes(database, 1);
    sqlite3_busy_timeout(database, 5000);
    sqlite3_stmt* statement = nullptr;
    // A missing agents table makes prepare fail, which is reported as an empty registry. The
    // statement is null then, so only the database needs closing.
    if (sqlite3_prepare_v2(database, "SELECT id, address, pid FROM agents", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        rows.push_back({"registry", "pass", "empty registry (no agents table)"});
        return;
    }
    struct Entry {
        std::string address;
        std::uint32_t pid;
    };
    std::vector<Entry> entries;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* address = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        // A NULL address is skipped, as a std::string cannot be built from a null pointer.
        if (address == nullptr) continue;
        // The text belongs to SQLite and is gone after the next step, so the entry keeps a copy.
        entries.push_back({address, static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2))});
    }
    sqlite3_finalize(statement);
    // Closed before the probes below, which may take up to 200 ms for each entry, so the database
    // is not held open meanwhile.
    sqlite3_close(database);
    if (entries.empty()) {
        rows.push_back({"registry", "pass", "no entries"});
        return;
    }
    unsigned alive = 0;
    unsigned stale = 0;
    for (const Entry& entry : entries) {
        // Both tests run for every entry, even when the process is dead, and an entry needs both
        // to count as alive.
        const bool process = is_alive(entry.pid);
        const bool reachable = answers(entry.address.c_str());
        if (process && reachable) ++alive;
        else ++stale;
    }
    if (stale > 0)
        rows.push_back({"registry", "warn", std::to_string(alive) + " alive, " + std::to_string(stale) + " stale"});
    else rows.push_back({"registry", "pass", std::to_string(alive) + " entries, all healthy"});
}

void wrapper_pids(std::vector<DoctorRow>& rows) {
    const auto status_path = status();
    if (!status_path) return;
    DIR* listing = ::opendir(status_path->c_str());
    if (listing == nullptr) return;
    const std::size_t first = rows.size();
    unsigned alive = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(".psyche-wrapper-") || !name.ends_with(".pid")) continue;
        const std::string path = *status_path + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that is gone since the listing, or that turns out empty below, is left out of
        // both counts.
        if (fd < 0) continue;
        char buffer[64];
        // One byte stays free for the terminator that strtoul needs. It stops at the first
        // character that is not a digit, so a newline after the number does no harm.
        const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (size <= 0) continue;
        buffer[size] = '\0';
        const auto pid = static_cast<std::uint32_t>(std::strtoul(buffer, nullptr, 10));
        if (is_alive(pid)) {
            ++alive;
            continue;
        }
        rows.push_back({"pid:" + std::string(name), "warn", "dead pid " + std::to_string(pid)});
    }
    ::closedir(listing);
    if (rows.size() == first)
        rows.push_back({"pid files", "pass", std::to_string(alive) + " wrapper pid files, all alive"});
}

void spools(std::vector<DoctorRow>& rows) {
    const auto owlery_path = owlery();
    if (!owlery_path) return;
    const auto names = directory_names(*owlery_path);
    if (!names) return;
    const std::size_t first = rows.size();
    for (const std::string& name : *names) {
        const auto stats = spool_stats(*owlery_path + "/" + name);
        // Passing either limit is enough: 101 short messages are reported, and so is a single one
        // with a length of 600000, shown as 586KB.
        if (!stats || (stats->messages <= 100 && stats->total_length <= 512000)) continue;
        const auto kilobytes = static_cast<long long>(std::nearbyint(static_cast<double>(stats->total_length) / 1024));
        rows.push_back(
            {"spool:" + name, "warn",
             std::to_string(stats->messages) + " messages, " + std::to_string(kilobytes) + "KB -- consider draining"});
    }
    if (rows.size() == first) rows.push_back({"spool capacity", "pass", "all spools within limits"});
}

}  // namespace

std::vector<DoctorRow> check_spools() {
    std::vector<DoctorRow> rows;
    spools(rows);
    return rows;
}

std::vector<DoctorRow> doctor() {
    std::vector<DoctorRow> rows;
    layout(rows);
    environment(rows);
    stale_perches(rows);
    registry(rows);
    wrapper_pids(rows);
    spools(rows);
    return rows;
}

}  // namespace qov::bench::floor
