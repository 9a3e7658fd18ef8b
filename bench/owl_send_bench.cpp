// Send to a listening owl against the spool road: the time of one send_result
// call on each road, in blocks that take turns, and for the TCP road the time
// until the listener has committed the row (it prints its line after the
// commit). The listener acknowledges each frame after its commit and the
// call waits for that, so the TCP road's call includes the commit too. Then
// the same as whole `owl send` processes, from start to reaped. Last, a send
// to a listener whose every place is held by connections that never finish a
// frame.

#include "owl_bench_support.h"
#include "owl_benchmarks.h"
#include "owl_process.h"
#include "run_summary.h"

#include "common/layout.h"
#include "owl/message_frame.h"
#include "owl/route.h"
#include "platform/sockets.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace qov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* listening_target = "tcp-owl";
constexpr const char* offline_target = "spool-owl";
constexpr const char* crowded_target = "crowded-owl";
constexpr int block = 50;
// As many processes as calls: a process's start swings by milliseconds, and
// the p99 of fewer is its second-slowest start, whichever road it was.
constexpr int process_sends = 1000;

// One call; throws when the message did not go the way the road expects.
double timed_send(const char* target, int index, SendStatus expected) {
    const auto start = std::chrono::steady_clock::now();
    // The home is resolved within the timed call, as the command does.
    const auto outcome = with_resolved_layout(
        [&](const Layout& layout) { return send_result(layout, target, "bench-sender", message_body(index)); });
    const double seconds = seconds_since(start);
    if (!outcome) throw std::runtime_error("send failed: " + outcome.error().text());
    if (outcome->status != expected) throw std::runtime_error(std::string("send to ") + target + ": unexpected status");
    return seconds;
}

// One `owl send` process, from its start to its end.
double timed_send_process(const fs::path& home, const char* target, int index) {
    const auto start = std::chrono::steady_clock::now();
    OwlProcess sender({QOV_OWL_BINARY, "send", target, message_body(index), "--from", "bench-sender"},
                      owl_environment(home.string()));
    if (sender.wait() != 0) throw std::runtime_error(std::string("owl send to ") + target + " failed");
    return seconds_since(start);
}

// A send past a crowd: `crowd` connections opened at once, each holding
// `held` (nothing, or the start of a frame), a moment to settle, then one
// acknowledged send_result call, timed. The crowd is closed afterwards.
double send_past_crowd(const platform::SocketAddress& address, OwlProcess& listener, int crowd, const std::string& held,
                       int index) {
    std::vector<platform::TcpConnection> connections;
    for (int i = 0; i < crowd; ++i) {
        auto connection = platform::connect_tcp(address, 2s);
        if (!connection) throw std::runtime_error("cannot connect to the listener: " + connection.error().text());
        if (!held.empty() && !platform::write_all(*connection, held)) throw std::runtime_error("cannot write");
        connections.push_back(std::move(*connection));
    }
    std::this_thread::sleep_for(200ms);
    const double seconds = timed_send(crowded_target, index, SendStatus::Sent);
    if (!listener.read_line(10s)) throw std::runtime_error("the crowded listener stored nothing");
    return seconds;
}

}  // namespace

// The listener's places are all taken, by connections that never write or by
// peers that sent the start of a frame and no more, and their own limits are
// ten minutes: only making room (an idle connection after 0.1 s of silence, a
// trickling frame after 1 s) lets a sender in. The goals are the bounds the
// listener's tests asserted before they left times to this benchmark.
std::vector<Figure> crowded_send_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    const fs::path home = settings.work / "owl-crowded-send";
    fresh_home(home);
    OwlProcess listener({QOV_OWL_BINARY, "listen", crowded_target, "--progress-limit-ms", "600000"},
                        owl_environment(home.string()));
    const auto online = listener.read_line(10s);
    if (!online) throw std::runtime_error("the listener did not come online");
    const auto address =
        platform::parse_socket_address(nlohmann::json::parse(*online).at("address").get<std::string>());
    if (!address) throw std::runtime_error("the listener's address cannot be read: " + *online);
    const auto length = frame_length_field(100);
    const std::string frame_start = std::string(length->begin(), length->end()) + "x";

    std::vector<double> past_idle;
    std::vector<double> past_trickling;
    for (int round = 0; round < settings.rounds; ++round) {
        past_idle.push_back(send_past_crowd(*address, listener, 100, "", 2 * round));
        past_trickling.push_back(send_past_crowd(*address, listener, 64, frame_start, 2 * round + 1));
    }
    listener.stop(SIGTERM);
    raw["crowded_send"] = {{"past_idle_seconds", past_idle}, {"past_trickling_seconds", past_trickling}};

    const double slowest_idle = *std::max_element(past_idle.begin(), past_idle.end());
    const double slowest_trickling = *std::max_element(past_trickling.begin(), past_trickling.end());
    const std::string rounds = std::to_string(settings.rounds) + " sends";
    return {
        {"crowded send", "past 100 idle connections, slowest", slowest_idle * 1e3, 0, "ms", "at most 2000 ms",
         slowest_idle <= 2.0, rounds},
        {"crowded send", "past 64 trickling frames, slowest", slowest_trickling * 1e3, 0, "ms",
         "at most 5000 ms (half the default frame limit)", slowest_trickling <= 5.0, rounds},
    };
}

std::vector<Figure> send_benchmark(const OwlSideSettings& settings, nlohmann::json& raw) {
    const fs::path home = settings.work / "owl-send";
    fresh_home(home);
    fs::create_directories(owlery_of(home) / offline_target);
    OwlProcess listener({QOV_OWL_BINARY, "listen", listening_target}, owl_environment(home.string()));
    if (!listener.read_line(10s)) throw std::runtime_error("the listener did not come online");

    std::vector<double> tcp_calls;
    std::vector<double> tcp_commits;
    std::vector<double> spool_calls;
    const auto send_to_listener = [&](int index, bool counted) {
        const auto start = std::chrono::steady_clock::now();
        const double call = timed_send(listening_target, index, SendStatus::Sent);
        if (!listener.read_line(10s)) throw std::runtime_error("the listener stored nothing");
        const double committed = seconds_since(start);
        if (counted) {
            tcp_calls.push_back(call);
            tcp_commits.push_back(committed);
        }
    };
    // Warm-up: both roads' files in the page cache, the listener's spool made.
    for (int i = 0; i < 20; ++i) {
        send_to_listener(i, false);
        timed_send(offline_target, i, SendStatus::Queued);
    }
    for (int sent = 0; sent < settings.messages; sent += block) {
        for (int i = sent; i < sent + block && i < settings.messages; ++i) send_to_listener(i, true);
        for (int i = sent; i < sent + block && i < settings.messages; ++i) {
            spool_calls.push_back(timed_send(offline_target, i, SendStatus::Queued));
        }
    }
    std::vector<double> tcp_processes;
    std::vector<double> spool_processes;
    // A process's start swings more from one moment to the next than the
    // roads differ, so the roads take turns at every send, each going first
    // every other time.
    for (int i = 0; i < process_sends; ++i) {
        const auto send_to_listener_process = [&] {
            tcp_processes.push_back(timed_send_process(home, listening_target, i));
            if (!listener.read_line(10s)) throw std::runtime_error("the listener stored nothing");
        };
        if (i % 2 == 0) send_to_listener_process();
        spool_processes.push_back(timed_send_process(home, offline_target, i));
        if (i % 2 == 1) send_to_listener_process();
    }
    listener.stop(SIGTERM);
    raw["send"] = {{"tcp_call_seconds", tcp_calls},
                   {"tcp_commit_seconds", tcp_commits},
                   {"spool_call_seconds", spool_calls},
                   {"tcp_process_seconds", tcp_processes},
                   {"spool_process_seconds", spool_processes}};

    const double tcp_p50 = percentile(tcp_calls, 0.5);
    const double spool_p50 = percentile(spool_calls, 0.5);
    const double tcp_p99 = percentile(tcp_calls, 0.99);
    const double spool_p99 = percentile(spool_calls, 0.99);
    const double tcp_process_p50 = percentile(tcp_processes, 0.5);
    const double spool_process_p50 = percentile(spool_processes, 0.5);
    const double tcp_process_p99 = percentile(tcp_processes, 0.99);
    const double spool_process_p99 = percentile(spool_processes, 0.99);
    const std::string messages = std::to_string(settings.messages) + " messages per road";
    const std::string goal = "at most 1.0x the spool road";
    std::vector<Figure> figures = {
        {"send", "send_result call, acknowledged, p50", tcp_p50 * 1e3, spool_p50 * 1e3, "ms", goal,
         tcp_p50 <= spool_p50, messages},
        {"send", "send_result call, acknowledged, p99", tcp_p99 * 1e3, spool_p99 * 1e3, "ms", goal,
         tcp_p99 <= spool_p99, ""},
        {"send", "owl send process, acknowledged, p50", tcp_process_p50 * 1e3, spool_process_p50 * 1e3, "ms", goal,
         tcp_process_p50 <= spool_process_p50, std::to_string(process_sends) + " processes per road"},
        {"send", "owl send process, acknowledged, p99", tcp_process_p99 * 1e3, spool_process_p99 * 1e3, "ms", goal,
         tcp_process_p99 <= spool_process_p99, ""},
        // The spool road has committed when its call returns.
        {"send", "until committed, p50", percentile(tcp_commits, 0.5) * 1e3, spool_p50 * 1e3, "ms", "", true,
         "the spool road commits within its call"},
        {"send", "until committed, p99", percentile(tcp_commits, 0.99) * 1e3, spool_p99 * 1e3, "ms", "", true, ""},
    };
    for (auto& figure : figures) figure.baseline = "spool road";
    return figures;
}

}  // namespace qov::bench
