// Wake-up: a reader waiting with `owl inbox --wait` (and `--ack --wait`),
// from the commit of a message to the reader's end, for each kind of writer:
// another program that keeps its connection open and sets no marker, our
// send's spool road, and our listener. The floor's reader (a change
// notification on the perch, then the same read, and a take) takes turns with
// ours, woken by a writer that also sets the marker.

#include "owl_bench_support.h"
#include "owl_benchmarks.h"
#include "owl_process.h"
#include "run_summary.h"

#include "common/layout.h"
#include "common/spool.h"
#include "common/store_schema.h"
#include "owl/route.h"
#include "platform/files.h"

#include <sqlite3.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>

namespace qov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* wake_target = "wake-owl";

// What commits the message the reader waits for: returns once it has
// committed (or, for a road whose commit happens inside a call, once that call
// has returned), and the time from which the wake-up is counted.
using Commit = std::function<std::chrono::steady_clock::time_point(int index)>;

// Starts the reader, waits until it has set its watch and settled into its
// wait, commits one message, and returns the time from the commit to the
// reader's end.
double wake_once(const std::vector<std::string>& reader, const fs::path& home, sqlite3* spool, const Commit& commit,
                 int index) {
    OwlProcess process(reader, owl_environment(home.string()));
    const auto started = std::chrono::steady_clock::now();
    while (!process.watches_files()) {
        if (seconds_since(started) > 10) throw std::runtime_error("the reader never waited");
        std::this_thread::sleep_for(1ms);
    }
    // Its first look follows the watch; this leaves it time to finish.
    std::this_thread::sleep_for(30ms);
    const auto committed = commit(index);
    const int status = process.wait();
    const double seconds = seconds_since(committed);
    const auto output = process.read_line(1s);
    if (status != 0 || !output) throw std::runtime_error("the reader failed");
    // Taken in any case, so that the next reader does not find it waiting.
    execute(spool, "UPDATE messages SET delivered = 1 WHERE delivered = 0");
    // A reader that ended without the message is counted.
    if (output->find("benchmark message number " + std::to_string(index)) == std::string::npos) return -seconds;
    return seconds;
}

// A program of its own that keeps its connection to the spool open and
// commits a row, touching nothing else: its change to the journal is
// reported before the commit can be seen, and nothing follows it.
std::chrono::steady_clock::time_point commit_as_foreign_writer(sqlite3* spool, int index,
                                                               const fs::path* marker = nullptr) {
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
    if (marker != nullptr) static_cast<void>(platform::write_own_file(*marker, ""));
    return committed;
}

// Our own roads: timed from the call's return. The commit happens inside the
// call, a little earlier (before the journal is moved into the database on
// the spool road, before the acknowledgement on the listener's), so the
// figure may be a few milliseconds short of the true wake-up.
std::chrono::steady_clock::time_point commit_by_send(int index, SendStatus expected) {
    const auto outcome = with_resolved_layout(
        [&](const Layout& layout) { return send_result(layout, wake_target, "bench-sender", message_body(index)); });
    if (!outcome || outcome->status != expected) throw std::runtime_error("the send did not go its road");
    return std::chrono::steady_clock::now();
}

struct WakeSeries {
    std::vector<double> seconds;
    int missed = 0;

    void add(double time) {
        if (time < 0) ++missed;
        else seconds.push_back(time);
    }
};

}  // namespace

std::vector<Figure> wake_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    const fs::path home = settings.work / "owl-wake";
    fresh_home(home);
    const fs::path owlery = owlery_of(home);
    if (!open_spool(Layout::of_owlery(owlery), wake_target)) throw std::runtime_error("cannot make the spool");
    sqlite3* spool = open_plain(owlery / wake_target / "spool.db");
    const fs::path marker = Layout::of_owlery(owlery).has_messages(wake_target);
    // The plain waiting read, as a reader that only looks: it takes nothing,
    // so the benchmark takes the message after each run.
    const std::vector<std::string> ours = {QOV_OWL_BINARY, "inbox", "--id", wake_target, "--wait", "10"};
    const std::vector<std::string> taking = {QOV_OWL_BINARY, "inbox", "--id", wake_target, "--wait", "10", "--ack"};
    const std::vector<std::string> floor = {QOV_FLOOR_OWL_BINARY, "wait", (owlery / wake_target).string(), "100"};
    WakeSeries foreign;
    WakeSeries floor_series;
    WakeSeries by_send;
    WakeSeries taken;
    int index = 0;
    // The floor's writer sets the marker, as it always did; ours get the
    // harder writer that does not.
    const Commit with_marker = [&](int i) { return commit_as_foreign_writer(spool, i, &marker); };
    const Commit foreign_writer = [&](int i) { return commit_as_foreign_writer(spool, i); };
    const Commit spool_road = [](int i) { return commit_by_send(i, SendStatus::Queued); };
    for (int i = 0; i < settings.wakes; ++i) {
        foreign.add(wake_once(ours, home, spool, foreign_writer, index++));
        floor_series.add(wake_once(floor, home, spool, with_marker, index++));
        by_send.add(wake_once(ours, home, spool, spool_road, index++));
        taken.add(wake_once(taking, home, spool, foreign_writer, index++));
    }
    // Our listener commits: the owl comes online for the last series.
    WakeSeries by_listener;
    {
        OwlProcess listener({QOV_OWL_BINARY, "listen", wake_target}, owl_environment(home.string()));
        if (!listener.read_line(10s)) throw std::runtime_error("the listener did not come online");
        const Commit listener_road = [&](int i) {
            const auto returned = commit_by_send(i, SendStatus::Sent);
            if (!listener.read_line(10s)) throw std::runtime_error("the listener stored nothing");
            return returned;
        };
        for (int i = 0; i < settings.wakes; ++i) by_listener.add(wake_once(ours, home, spool, listener_road, index++));
        listener.stop(SIGTERM);
    }
    sqlite3_close(spool);
    const auto series_json = [](const WakeSeries& series) {
        return nlohmann::json{{"seconds", series.seconds}, {"missed", series.missed}};
    };
    raw["wake"] = {{"foreign_writer", series_json(foreign)},
                   {"floor", series_json(floor_series)},
                   {"our_send", series_json(by_send)},
                   {"our_listener", series_json(by_listener)},
                   {"acked_read", series_json(taken)}};

    std::vector<Figure> figures;
    // Against a floor the goal is at most 1.5 times its figure; every p99 at
    // most 50 ms.
    const auto add = [&](const std::string& what, const WakeSeries& series, const WakeSeries* floor_of) {
        const double p50 = percentile(series.seconds, 0.5);
        const double p99 = percentile(series.seconds, 0.99);
        const double floor50 = floor_of != nullptr ? percentile(floor_of->seconds, 0.5) : 0;
        const double floor99 = floor_of != nullptr ? percentile(floor_of->seconds, 0.99) : 0;
        const bool near_floor50 = floor_of == nullptr || p50 <= 1.5 * floor50;
        const bool near_floor99 = floor_of == nullptr || p99 <= 1.5 * floor99;
        const std::string note =
            std::to_string(settings.wakes) + " messages; ended without the message: " + std::to_string(series.missed);
        figures.push_back({"wake-up", what + ", p50", p50 * 1e3, floor50 * 1e3, "ms",
                           floor_of != nullptr ? "at most 1.5x the floor" : "", near_floor50, note});
        figures.push_back({"wake-up", what + ", p99", p99 * 1e3, floor99 * 1e3, "ms",
                           floor_of != nullptr ? "p99 at most 50 ms and 1.5x the floor" : "p99 at most 50 ms",
                           p99 <= 0.050 && series.missed == 0 && near_floor99, ""});
    };
    add("foreign writer, connection kept open", foreign, &floor_series);
    add("our send (from its call's return)", by_send, nullptr);
    add("our listener (from the send's return)", by_listener, nullptr);
    add("inbox --ack --wait, foreign writer", taken, nullptr);
    return figures;
}

}  // namespace qov::bench
