// The watch and the idle owl: from a commit to the watch's line, for a
// writer of ours (send's spool road) and another program's (a connection kept
// open, no marker); the watch's memory with 1000 perches; and the wake-ups a
// second of an idle listener and an idle watch, read from the processes' own
// counters (context switches of every thread, read and write calls).

#include "owl_bench_support.h"
#include "owl_benchmarks.h"
#include "owl_process.h"

#include "common/layout.h"
#include "common/spool.h"
#include "common/store_schema.h"
#include "owl/route.h"

#include <sqlite3.h>

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace qov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* watched_owl = "watched-owl";
constexpr int memory_perches = 1000;
constexpr auto idle_period = 5s;

std::string body_of(int index) { return "watch benchmark message " + std::to_string(index); }

// Commits one message and returns the time of the commit.
using Commit = std::function<std::chrono::steady_clock::time_point(int index)>;

// Reads the watch's lines until the one of message `index`; the time from
// the commit, or a negative figure when it never came.
double line_after(OwlProcess& watch, std::chrono::steady_clock::time_point committed, int index) {
    const std::string wanted = body_of(index);
    while (auto line = watch.read_line(10s)) {
        if (line->find(wanted) != std::string::npos) return seconds_since(committed);
    }
    return -1;
}

std::chrono::steady_clock::time_point commit_foreign(sqlite3* spool, int index) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(spool, insert_message, -1, &insert, nullptr);
    const std::string body = body_of(index);
    sqlite3_bind_text(insert, 1, "bench-sender", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(::time(nullptr)));
    sqlite3_bind_int64(insert, 4, 0);
    const int stepped = sqlite3_step(insert);
    sqlite3_finalize(insert);
    if (stepped != SQLITE_DONE) throw std::runtime_error("cannot commit the message");
    return std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point commit_ours(int index) {
    const auto outcome = with_resolved_layout(
        [&](const Layout& layout) { return send_result(layout, watched_owl, "bench-sender", body_of(index)); });
    if (!outcome) throw std::runtime_error("the send failed");
    return std::chrono::steady_clock::now();
}

// A number from a "Name:  value" line of a /proc file; 0 when missing.
long long proc_field(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return 0;
}

// Every time any thread of the process was woken or gave up the processor,
// and every read and write call it made.
struct Wakeups {
    long long switches = 0;
    long long calls = 0;
};

Wakeups wakeups_of(pid_t pid) {
    Wakeups counted;
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
        counted.switches += proc_field(task.path() / "status", "voluntary_ctxt_switches") +
                            proc_field(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    counted.calls = proc_field(process / "io", "syscr") + proc_field(process / "io", "syscw");
    return counted;
}

// Wake-ups and calls a second while nothing happens, after a moment to settle.
std::pair<double, double> idle_rates(pid_t pid) {
    std::this_thread::sleep_for(1s);
    const Wakeups before = wakeups_of(pid);
    std::this_thread::sleep_for(idle_period);
    const Wakeups after = wakeups_of(pid);
    const double seconds = std::chrono::duration<double>(idle_period).count();
    return {static_cast<double>(after.switches - before.switches) / seconds,
            static_cast<double>(after.calls - before.calls) / seconds};
}

std::vector<double> latencies(OwlProcess& watch, const Commit& commit, int count, int& index, int& missed) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) {
        // Apart, so that each commit wakes a watch that sleeps.
        std::this_thread::sleep_for(20ms);
        const int number = index++;
        const double took = line_after(watch, commit(number), number);
        if (took < 0) ++missed;
        else seconds.push_back(took);
    }
    return seconds;
}

}  // namespace

std::vector<Figure> watch_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    const fs::path home = settings.work / "owl-watch";
    fresh_home(home);
    const fs::path owlery = owlery_of(home);
    if (!open_spool(Layout::of_owlery(owlery), watched_owl)) throw std::runtime_error("cannot make the spool");
    sqlite3* spool = open_plain(owlery / watched_owl / "spool.db");
    std::vector<Figure> figures;
    const auto add_latency = [&](const std::string& writer, const std::vector<double>& seconds, int missed) {
        const std::string note = std::to_string(seconds.size()) + " messages; lines missed: " + std::to_string(missed);
        const double p99 = percentile(seconds, 0.99);
        figures.push_back(
            {"watch", "commit to line, " + writer + ", p50", percentile(seconds, 0.5) * 1e3, 0, "ms", "", true, note});
        figures.push_back({"watch", "commit to line, " + writer + ", p99", p99 * 1e3, 0, "ms", "p99 at most 50 ms",
                           p99 <= 0.050 && missed == 0, ""});
    };
    {
        OwlProcess watch({QOV_OWL_BINARY, "watch", "--json", "--last", "0"}, owl_environment(home.string()));
        const auto started = std::chrono::steady_clock::now();
        while (!watch.watches_files()) {
            if (seconds_since(started) > 10) throw std::runtime_error("the watch never waited");
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(100ms);
        int index = 0;
        int missed_foreign = 0;
        int missed_ours = 0;
        const auto foreign = latencies(
            watch, [&](int i) { return commit_foreign(spool, i); }, settings.wakes, index, missed_foreign);
        const auto ours = latencies(watch, commit_ours, settings.wakes, index, missed_ours);
        raw["watch"] = {{"foreign_writer", foreign}, {"our_send", ours}};
        add_latency("foreign writer, connection kept open", foreign, missed_foreign);
        add_latency("our send (from its call's return)", ours, missed_ours);
    }
    sqlite3_close(spool);
    return figures;
}

std::vector<Figure> idle_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    std::vector<Figure> figures;
    const auto add_idle = [&](const std::string& who, std::pair<double, double> rates) {
        figures.push_back({"idle", who + ", wake-ups a second", rates.first, 0, "/s", "0", rates.first < 0.5,
                           "context switches of every thread over 5 s"});
        figures.push_back({"idle", who + ", read and write calls a second", rates.second, 0, "/s", "0",
                           rates.second < 0.5, "/proc/PID/io syscr + syscw over 5 s"});
    };
    const fs::path home = settings.work / "owl-idle";
    fresh_home(home);
    const fs::path owlery = owlery_of(home);
    {
        // Tied to this process, as a listener is to the session that started it.
        OwlProcess listener({QOV_OWL_BINARY, "listen", "idle-owl", "--parent", std::to_string(::getpid())},
                            owl_environment(home.string()));
        if (!listener.read_line(10s)) throw std::runtime_error("the listener did not come online");
        const auto rates = idle_rates(listener.pid());
        raw["idle"]["listener"] = {{"wakeups_per_second", rates.first}, {"calls_per_second", rates.second}};
        add_idle("owl listen", rates);
        listener.stop(SIGTERM);
    }
    for (int i = 0; i < memory_perches; ++i) {
        const std::string id = "perch-" + std::to_string(i);
        if (!enqueue_message(Layout::of_owlery(owlery), id, "bench-sender", body_of(i)))
            throw std::runtime_error("cannot store");
    }
    OwlProcess watch({QOV_OWL_BINARY, "watch", "--json"}, owl_environment(home.string()));
    for (int line = 0; line < 20; ++line) {
        if (!watch.read_line(60s)) throw std::runtime_error("the watch did not show its history");
    }
    const auto rates = idle_rates(watch.pid());
    raw["idle"]["watch"] = {{"wakeups_per_second", rates.first}, {"calls_per_second", rates.second}};
    add_idle("owl watch, 1000 perches", rates);
    const long kilobytes = watch.peak_resident_kilobytes();
    raw["watch_memory_kilobytes"] = kilobytes;
    figures.push_back({"watch", "peak resident memory, 1000 perches", static_cast<double>(kilobytes) / 1024, 0, "MiB",
                       "at most 10 MB", kilobytes > 0 && kilobytes <= 10 * 1000, "VmHWM"});
    watch.stop(SIGTERM);
    return figures;
}

}  // namespace qov::bench
