// Wake-up: a reader waiting with `owl inbox --wait`, and the floor's
// reader (a change notification on the perch, then the same read, and a take),
// from the commit of a message to the reader's end. The two take turns.

#include "owl_bench_support.h"
#include "owl_process.h"
#include "owl_side_benchmarks.h"
#include "run_summary.h"

#include "common/layout.h"
#include "common/spool.h"
#include "common/store_schema.h"
#include "platform/files.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>
#include <thread>

namespace qov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* wake_target = "wake-owl";

// Starts the reader, waits until it has set its watch and settled into its
// wait, commits one message, and returns the time from the commit to the
// reader's end.
double wake_once(const std::vector<std::string>& reader, const fs::path& home, sqlite3* spool, const fs::path& marker,
                 int index) {
    OwlProcess process(reader, owl_environment(home.string()));
    const auto started = std::chrono::steady_clock::now();
    while (!process.watches_files()) {
        if (seconds_since(started) > 10) throw std::runtime_error("the reader never waited");
        std::this_thread::sleep_for(1ms);
    }
    // Its first look follows the watch; this leaves it time to finish.
    std::this_thread::sleep_for(30ms);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(spool, insert_message, -1, &insert, nullptr);
    const std::string body = message_body(index);
    sqlite3_bind_text(insert, 1, "bench-sender", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(::time(nullptr)));
    sqlite3_bind_int64(insert, 4, 0);
    const int stepped = sqlite3_step(insert);
    sqlite3_finalize(insert);
    if (stepped != SQLITE_DONE) throw std::runtime_error("cannot commit the message");
    const auto committed = std::chrono::steady_clock::now();
    // Then the marker, as every road that stores a message sets it: the
    // journal's last write can wake a reader before the commit is visible in
    // the journal's shared index, whose writes raise no notification.
    static_cast<void>(platform::write_own_file(marker, ""));
    const int status = process.wait();
    const double seconds = seconds_since(committed);
    const auto output = process.read_line(1s);
    if (status != 0 || !output) throw std::runtime_error("the reader failed");
    if (output->find("benchmark message number " + std::to_string(index)) == std::string::npos) {
        // A reader that ended without the message: counted, and the message
        // taken, so that the next reader does not find it waiting at once.
        execute(spool, "UPDATE messages SET delivered = 1 WHERE delivered = 0");
        return -seconds;
    }
    return seconds;
}

}  // namespace

std::vector<Figure> wake_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    const fs::path home = settings.work / "owl-wake";
    fresh_home(home);
    const fs::path owlery = owlery_of(home);
    if (!open_spool(wake_target, owlery)) throw std::runtime_error("cannot make the spool");
    sqlite3* spool = open_plain(owlery / wake_target / "spool.db");
    const fs::path marker = Layout::of_owlery(owlery).has_messages(wake_target);
    // The plain waiting read, as a reader that only looks: it takes nothing,
    // so the benchmark takes the message after each run.
    const std::vector<std::string> ours = {QOV_OWL_BINARY, "inbox", "--id", wake_target, "--wait", "10"};
    const std::vector<std::string> floor = {QOV_FLOOR_OWL_SIDE_BINARY, "wait", (owlery / wake_target).string(), "100"};
    std::vector<double> ours_seconds;
    std::vector<double> floor_seconds;
    int ours_missed = 0;
    int floor_missed = 0;
    for (int i = 0; i < settings.wakes; ++i) {
        const double ours_time = wake_once(ours, home, spool, marker, 2 * i);
        execute(spool, "UPDATE messages SET delivered = 1 WHERE delivered = 0");
        const double floor_time = wake_once(floor, home, spool, marker, 2 * i + 1);
        ours_missed += ours_time < 0;
        floor_missed += floor_time < 0;
        if (ours_time >= 0) ours_seconds.push_back(ours_time);
        if (floor_time >= 0) floor_seconds.push_back(floor_time);
    }
    sqlite3_close(spool);
    raw["wake"] = {{"ours_seconds", ours_seconds},
                   {"floor_seconds", floor_seconds},
                   {"ours_missed", ours_missed},
                   {"floor_missed", floor_missed}};
    const double p99 = percentile(ours_seconds, 0.99);
    return {
        {"wake-up", "commit to reader's end, p50", percentile(ours_seconds, 0.5) * 1e3,
         percentile(floor_seconds, 0.5) * 1e3, "ms", "", true,
         std::to_string(settings.wakes) + " messages per side; ended without the message: ours " +
             std::to_string(ours_missed) + ", floor " + std::to_string(floor_missed)},
        {"wake-up", "commit to reader's end, p99", p99 * 1e3, percentile(floor_seconds, 0.99) * 1e3, "ms",
         "p99 at most 50 ms", p99 <= 0.050, ""},
    };
}

}  // namespace qov::bench
