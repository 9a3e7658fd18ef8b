// qov_bench_bridge: messages between two homes through their bridges and a
// local NATS server, against the floor of the same client library (see
// docs/benchmarks.md).
//
//   qov_bench_bridge [--work DIR] [--out FILE] [--messages N] [--samples N]
//
// Throughput: N messages queued at m1 (the send path of `owl send b@m2`), by
// one sender and by 8 concurrent senders, until the last row is stored in b's
// spool at m2. Latency: one message at a time, from the send until its row is
// in the spool. The floor runs the same counts with 1 and 8 publishers. Last,
// how long a perch made at m2 takes to be known at m1.

#include "common/layout.h"
#include "owl/route.h"
#include "owl_process.h"

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qov::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Used for the second send pass and for the second floor run, so that both are measured with the
// same number of senders.
constexpr int concurrent_senders = 8;

struct Options {
    fs::path work = "bench-homes";
    fs::path out = "bench-bridge-results.json";
    int messages = 2000;
    int samples = 200;
};

// Arguments are read as name and value pairs, so i moves by two and a last name without a value is
// ignored. An unknown name or a value std::stoi cannot read throws, which main turns into exit
// status 1.
Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--work") options.work = value;
        else if (name == "--out") options.out = value;
        else if (name == "--messages") options.messages = std::stoi(value);
        else if (name == "--samples") options.samples = std::stoi(value);
        else throw std::runtime_error("unknown option " + name);
    }
    return options;
}

// The port in the address stays 0, so bind makes the kernel pick an unused one, which getsockname
// reads back. The socket is closed before the return because the server has to bind that port
// itself.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(address.sin_port);
}

// Counts the rows of a spool, polling one open connection.
class SpoolCount {
public:
    // A read-only open does not create the file, so this blocks until the file exists. Construct
    // it only once a message that creates the spool is on its way.
    explicit SpoolCount(const fs::path& spool) {
        while (!fs::exists(spool)) std::this_thread::sleep_for(1ms);
        sqlite3_open_v2(spool.c_str(), &database_, SQLITE_OPEN_READONLY, nullptr);
        // A bridge may be writing to the same database; a locked read is retried for up to 5
        // seconds instead of failing at once.
        sqlite3_busy_timeout(database_, 5000);
    }
    ~SpoolCount() { sqlite3_close(database_); }
    // The destructor closes the connection, so a copy would close it a second time.
    SpoolCount(const SpoolCount&) = delete;
    SpoolCount& operator=(const SpoolCount&) = delete;

    // If the table is not there yet, prepare leaves the statement null, the step yields no row and
    // the count is 0, which wait_for takes as a reason to poll again.
    long rows() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database_, "SELECT COUNT(*) FROM messages", -1, &statement, nullptr);
        long count = sqlite3_step(statement) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(statement, 0)) : 0;
        sqlite3_finalize(statement);
        return count;
    }

    // The count is a total over the whole table, not the number of new rows, so callers add in
    // every message of the earlier phases. The short sleep keeps what polling adds to a measured
    // time small.
    void wait_for(long count) {
        const auto deadline = Clock::now() + 120s;
        while (rows() < count) {
            if (Clock::now() > deadline) throw std::runtime_error("messages did not arrive");
            std::this_thread::sleep_for(100us);
        }
    }

private:
    sqlite3* database_ = nullptr;
};

// Waits until the server takes connections.
void wait_for_server(int port) {
    const auto deadline = Clock::now() + 30s;
    while (true) {
        // Each try takes a fresh socket, since one whose connect has failed cannot portably be
        // used again.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (up) return;
        if (Clock::now() > deadline) throw std::runtime_error("nats-server did not start");
        std::this_thread::sleep_for(10ms);
    }
}

// Works on a copy, because it sorts and the caller asks for two percentiles of one list. With 200
// values p50 reads index 100 and p99 index 198; the cap keeps p = 100 inside the list, which must
// not be empty.
double percentile(std::vector<double> values, int p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// Any outcome but Queued throws, so that a failed send ends the run at once instead of leaving
// wait_for to run into its deadline.
void send(const qov::Layout& layout, int i) {
    auto sent = qov::send_result(layout, "b@m2", "a", "message " + std::to_string(i));
    if (!sent || sent->status != qov::SendStatus::Queued) throw std::runtime_error("send was not queued");
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = parse_options(argc, argv);
    // The spools must start empty, or the row totals passed to wait_for would be reached too
    // early. Other contents of the work directory stay.
    fs::remove_all(options.work / "bridge");
    const fs::path root = fs::absolute(options.work / "bridge");
    fs::create_directories(root / "m1" / "owlery" / "a");
    fs::create_directories(root / "m2" / "owlery" / "b");
    std::ofstream(root / "m2" / "owlery" / "b" / "ready").flush();

    // Three servers use this one port in turn, two for the floor and one for the bridges, so each
    // must be stopped before the next starts.
    const std::string url = "nats://127.0.0.1:" + std::to_string(free_port());
    const auto port = url.substr(url.rfind(':') + 1);

    // The floor first, on a server of its own for each count of publishers.
    auto run_floor = [&](int publishers) {
        // Both floor runs publish the same message ids from floor-0 up; in a shared store the
        // server could drop the second set as duplicates.
        const auto store = root / ("floor-store-" + std::to_string(publishers));
        OwlProcess server({QOV_NATS_SERVER, "-js", "-sd", store.string(), "-a", "127.0.0.1", "-p", port, "-l",
                           (root / "floor-server.log").string()},
                          {});
        wait_for_server(std::stoi(port));
        OwlProcess floor({QOV_FLOOR_BRIDGE_BINARY, url, std::to_string(options.messages),
                          std::to_string(options.samples), std::to_string(publishers)},
                         {});
        // The floor prints its one line at the very end, so this read lasts for the whole
        // measurement.
        auto line = floor.read_line(300s).value_or("");
        floor.wait();
        server.stop(SIGTERM);
        return line;
    };
    // Both floor runs end before the bridges start, so the two sides do not compete for the
    // machine.
    const std::string floor_line = run_floor(1);
    const std::string floor_line_8 = run_floor(concurrent_senders);

    OwlProcess server({QOV_NATS_SERVER, "-js", "-sd", (root / "store").string(), "-a", "127.0.0.1", "-p", port, "-l",
                       (root / "server.log").string()},
                      {});
    wait_for_server(std::stoi(port));
    std::vector<std::string> common{"--server", url, "--presence-ttl-ms", "3000"};
    auto bridge_of = [&](const std::string& machine) {
        std::vector<std::string> arguments{QOV_OWL_BINARY, "bridge", "--name", machine};
        arguments.insert(arguments.end(), common.begin(), common.end());
        return arguments;
    };
    OwlProcess m1(bridge_of("m1"), owl_environment((root / "m1").string()));
    OwlProcess m2(bridge_of("m2"), owl_environment((root / "m2").string()));
    // This first line is the sign that a bridge is up. It has to be read before the drain threads
    // start, as they would swallow it.
    if (!m1.read_line(30s) || !m2.read_line(30s)) throw std::runtime_error("the bridges did not start");
    // A bridge prints a line per message: its output is read all along, or
    // the full pipe would stop it.
    std::atomic<bool> done{false};
    // The 100 ms limit lets the loop look at done again even when the bridge prints nothing.
    auto drain = [&done](OwlProcess& bridge) {
        while (!done) bridge.read_line(100ms);
    };
    std::thread drain_m1(drain, std::ref(m1));
    std::thread drain_m2(drain, std::ref(m2));

    const qov::Layout layout(root / "m1");
    // Wait until m1 knows b@m2, then one message to open b's spool.
    const auto known_by = Clock::now() + 30s;
    // Tries that are not queued are repeated, and the loop ends at the first that is. That single
    // hello is the 1 in the row totals below.
    while (true) {
        auto sent = qov::send_result(layout, "b@m2", "a", "hello");
        if (sent && sent->status == qov::SendStatus::Queued) break;
        if (Clock::now() > known_by) throw std::runtime_error("m1 never learnt of b@m2");
        std::this_thread::sleep_for(20ms);
    }
    SpoolCount spool(root / "m2" / "owlery" / "b" / "spool.db");
    spool.wait_for(1);

    const auto start = Clock::now();
    for (int i = 0; i < options.messages; ++i) send(layout, i);
    // Two times from one start: queueing covers the sends alone, seconds runs until the last row
    // is stored. With the defaults that is row 2001.
    const double queueing = std::chrono::duration<double>(Clock::now() - start).count();
    spool.wait_for(1 + options.messages);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double throughput = options.messages / seconds;

    // The same count again, from concurrent senders.
    const auto start_8 = Clock::now();
    std::vector<std::thread> senders;
    // The last sender also takes the remainder: 2001 messages give a share of 250, and the eighth
    // sender starts at offset 1750 and sends 251.
    const int share = options.messages / concurrent_senders;
    for (int t = 0; t < concurrent_senders; ++t) {
        const int first = options.messages + t * share;
        const int count = t + 1 < concurrent_senders ? share : options.messages - t * share;
        // first and count are captured by value because they end with each turn of the loop;
        // layout outlives the threads, which are joined below.
        senders.emplace_back([&layout, first, count] {
            for (int i = first; i < first + count; ++i) send(layout, i);
        });
    }
    for (auto& sender : senders) sender.join();
    spool.wait_for(1 + 2L * options.messages);
    const double throughput_8 = options.messages / std::chrono::duration<double>(Clock::now() - start_8).count();
    const long before_samples = 1 + 2L * options.messages;

    std::vector<double> latency;
    // Each sample waits for its own row before the next is sent, so no message queues behind
    // another. With the defaults the first waits for row 4002.
    for (int i = 0; i < options.samples; ++i) {
        const auto sent = Clock::now();
        send(layout, 2 * options.messages + i);
        spool.wait_for(before_samples + 1 + i);
        latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    // A perch made at m2 until a send from m1 finds it.
    const auto made = Clock::now();
    // The clock is already running, so the figure covers m2 noticing the directory, the news
    // reaching m1 and the retries here.
    fs::create_directories(root / "m2" / "owlery" / "c");
    while (true) {
        auto sent = qov::send_result(layout, "c@m2", "a", "hello c");
        if (sent && sent->status == qov::SendStatus::Queued) break;
        if (Clock::now() > made + 30s) throw std::runtime_error("m1 never learnt of c@m2");
        std::this_thread::sleep_for(1ms);
    }
    const double presence_ms = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
    // Without done the joins would never return. The bridges are stopped once no thread reads from
    // them, and the server last, so that they still have it while shutting down.
    done = true;
    drain_m1.join();
    drain_m2.join();
    m1.stop(SIGTERM);
    m2.stop(SIGTERM);
    server.stop(SIGTERM);

    const std::string owl_line = "{\"messages_per_second\":" + std::to_string(throughput) +
                                 ",\"messages_per_second_8_senders\":" + std::to_string(throughput_8) +
                                 ",\"p50_ms\":" + std::to_string(percentile(latency, 50)) +
                                 ",\"p99_ms\":" + std::to_string(percentile(latency, 99)) +
                                 ",\"queueing_seconds\":" + std::to_string(queueing) +
                                 ",\"new_perch_known_ms\":" + std::to_string(presence_ms) + "}";
    std::cout << "bridge:           " << owl_line << "\nfloor:            " << floor_line
              << "\nfloor 8 senders:  " << floor_line_8 << "\n";
    // The floor's lines are JSON objects already, so they go in unquoted.
    std::ofstream(options.out) << "{\"bridge\":" << owl_line << ",\"floor\":" << floor_line
                               << ",\"floor_8_publishers\":" << floor_line_8 << "}\n";
    return 0;
} catch (const std::exception& failure) {
    std::cerr << "qov_bench_bridge: " << failure.what() << "\n";
    return 1;
}
