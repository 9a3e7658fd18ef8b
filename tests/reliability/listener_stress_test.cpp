// A listening owl under load and faults, as real processes on one home: eight
// senders keep sending while the listener is stopped and started again, or
// killed outright; readers and a ring take messages out while they arrive;
// thousands of broken connections come between honest senders. Every message
// is then read back with `owl inbox --ack` and counted.
//
// The listener acknowledges each frame once it is stored, and a sender says
// sent only then; otherwise it stores the message itself and says queued. So
// no message reported sent or queued may be missing, however the listener
// ends. A listener killed between its commit and its acknowledgements leaves
// its senders without an answer; each sends a key before its frame, finds it
// stored with the message, and does not store the message again. Duplicates
// are counted all the same, and may be at most one per kill.

#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "worker_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string owl_program = QOV_OWL_PROGRAM;
const std::string target = "inbox";

// Waits for `condition` up to `limit`; true once it holds.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t lines_starting(const std::vector<fs::path>& files, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& file : files) {
        for (const auto& line : report_lines(file)) count += line.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// One `owl listen` process after another for the same owl, each life's output
// in its own file: the first line says it is online, every further line names
// a message it stored (after the commit).
class ListenerLives {
public:
    ListenerLives(fs::path reports, std::vector<std::string> options)
        : reports_(std::move(reports)), options_(std::move(options)) {}

    // Starts the next life and waits until it is online.
    void start() {
        const auto output = reports_ / ("listener" + std::to_string(outputs_.size()));
        outputs_.push_back(output);
        std::vector<std::string> words{owl_program, "listen", target};
        words.insert(words.end(), options_.begin(), options_.end());
        process_.emplace(words, output, reports_ / "listener-errors");
        ASSERT_TRUE(wait_until([&] { return !report_lines(output).empty(); }, 30s)) << "the listener did not start";
        const auto online = nlohmann::json::parse(report_lines(output).front(), nullptr, false);
        ASSERT_TRUE(online.is_object() && online.contains("address")) << report_lines(output).front();
        address_ = online["address"].get<std::string>();
    }

    // Ends the running life with `signal` and reaps it.
    void end(int signal) {
        ::kill(process_->pid(), signal);
        reap(signal);
    }

    // Ends the running life as a user would, with `owl stop`, and reaps it.
    void stop(const fs::path& reports) {
        WorkerProcess stopping({owl_program, "stop", target}, reports / "stop-output", reports / "stop-errors");
        const auto stopped = stopping.wait(30s);
        ASSERT_TRUE(stopped && WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0) << "owl stop failed";
        reap(SIGKILL);
    }

    void reap(int signal) {
        const auto status = process_->wait(30s);
        ASSERT_TRUE(status.has_value()) << "the listener did not end";
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        }
        process_.reset();
    }

    pid_t pid() const { return process_->pid(); }
    std::uint16_t port() const {
        return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
    }

    // The bodies the lives reported stored, with how often.
    std::map<std::string, int> stored() const {
        std::map<std::string, int> bodies;
        for (const auto& output : outputs_) {
            const auto lines = report_lines(output);
            for (std::size_t i = 1; i < lines.size(); ++i) {
                const auto message = nlohmann::json::parse(lines[i], nullptr, false);
                if (message.is_object()) ++bodies[message.value("body", "")];
            }
        }
        return bodies;
    }

private:
    fs::path reports_;
    std::vector<std::string> options_;
    std::vector<fs::path> outputs_;
    std::optional<WorkerProcess> process_;
    std::string address_;
};

// Reads the owl's spool empty with `owl inbox --ack`: each body with how
// often it was returned.
std::map<std::string, int> read_everything(const fs::path& reports, const std::string& id = target) {
    std::map<std::string, int> bodies;
    for (int round = 0; round < 200; ++round) {
        const auto output = reports / ("read-" + id + "-" + std::to_string(round));
        WorkerProcess reader({owl_program, "inbox", "--id", id, "--ack", "--limit", "1000"}, output,
                             reports / "read-errors");
        const auto status = reader.wait(60s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "owl inbox --ack failed";
        const auto lines = report_lines(output);
        const auto json = nlohmann::json::parse(lines.empty() ? std::string() : lines.front(), nullptr, false);
        if (!json.is_object() || !json["messages"].is_array()) {
            ADD_FAILURE() << "owl inbox printed no list";
            break;
        }
        if (json["messages"].empty()) return bodies;
        for (const auto& message : json["messages"]) ++bodies[message.value("body", "")];
    }
    ADD_FAILURE() << "the inbox did not run empty";
    return bodies;
}

// "ok BODY STATUS" lines of the senders: body to status.
std::map<std::string, std::string> successes(const std::vector<fs::path>& outputs, std::vector<std::string>& failures) {
    std::map<std::string, std::string> bodies;
    for (const auto& output : outputs) {
        for (const auto& line : report_lines(output)) {
            if (line.starts_with("ok ")) {
                const auto space = line.find(' ', 3);
                bodies[line.substr(3, space - 3)] = space == std::string::npos ? "" : line.substr(space + 1);
            } else if (!line.starts_with("longest ")) {
                failures.push_back(line);
            }
        }
    }
    return bodies;
}

// What became of the messages the senders reported sent or queued, by what
// was read back: missing ones, extra copies, and how many went by the listener.
struct Tally {
    int lost = 0;
    int duplicated = 0;
    int by_listener = 0;
};

Tally tally(const std::map<std::string, std::string>& sent, const std::map<std::string, int>& read) {
    Tally result;
    for (const auto& [body, status] : sent) {
        result.by_listener += status == "sent" ? 1 : 0;
        const auto found = read.find(body);
        if (found == read.end()) ++result.lost;
        else result.duplicated += found->second - 1;
    }
    return result;
}

struct Senders {
    std::vector<WorkerProcess> processes;
    std::vector<fs::path> outputs;

    Senders(const fs::path& reports, const std::string& name, int count, int messages, const fs::path& start) {
        for (int i = 0; i < count; ++i) {
            const std::string from = name + std::to_string(i);
            outputs.push_back(reports / from);
            processes.emplace_back(
                std::vector<std::string>{"send", target, from, std::to_string(messages), start.string(), "--status"},
                outputs.back());
        }
    }

    std::size_t successes_so_far() const { return lines_starting(outputs, "ok "); }
    bool finished() const { return lines_starting(outputs, "longest ") == outputs.size(); }

    void wait() {
        for (auto& process : processes) {
            const auto status = process.wait(180s);
            ASSERT_TRUE(status.has_value()) << "a sender did not finish";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        }
    }
};

constexpr int sender_count = 8;
constexpr int messages_per_sender = 500;

struct RestartFigures {
    int restarts = 0;
    double seconds = 0;
};

fs::path made_directory(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

// Eight senders and the listener they send to, on a home of their own. The
// senders begin when `start` exists.
struct SendersAndListener {
    TempHomeInEnvironment home;
    fs::path reports = made_directory(home.root() / "reports");
    fs::path start = home.root() / "start";
    ListenerLives listener{reports, {}};
    Senders senders{reports, "w", sender_count, messages_per_sender, start};
};

// How a listener's life ends: a signal it handles, a kill, or `owl stop`
// (which kills it at once).
enum class Ending { sigterm, sigkill, owl_stop };

// Starts the listener and the senders, and ends the listener as `ending`
// says and starts it again `restarts` times, spread evenly over the sends;
// each pause lasts a few sends, which go to the spool. The listener is
// running when it returns.
void send_through_restarts(SendersAndListener& run, Ending ending, int restarts, RestartFigures& figures) {
    auto& [home, reports, start, listener, senders] = run;
    listener.start();
    const std::size_t total = sender_count * messages_per_sender;
    const auto began = Clock::now();
    write_text(start, "");
    for (int round = 1; round <= restarts; ++round) {
        const std::size_t due = total * static_cast<std::size_t>(round) / static_cast<std::size_t>(restarts + 1);
        ASSERT_TRUE(wait_until([&] { return senders.successes_so_far() >= due || senders.finished(); }, 120s));
        if (senders.finished()) break;
        if (ending == Ending::owl_stop) {
            listener.stop(reports);
        } else {
            listener.end(ending == Ending::sigterm ? SIGTERM : SIGKILL);
        }
        const std::size_t now = senders.successes_so_far();
        wait_until([&] { return senders.successes_so_far() >= now + 20 || senders.finished(); }, 10s);
        listener.start();
        ++figures.restarts;
    }
    senders.wait();
    figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
}

TEST(ListenerStress, GracefulRestartsLoseNothing) {
    SendersAndListener run;
    RestartFigures figures;
    send_through_restarts(run, Ending::sigterm, 5, figures);
    auto& [home, reports, start, listener, senders] = run;
    listener.end(SIGTERM);

    std::vector<std::string> failures;
    const auto sent = successes(senders.outputs, failures);
    const auto read = read_everything(reports);
    const auto [lost, duplicated, by_listener] = tally(sent, read);
    std::size_t read_total = 0;
    for (const auto& [body, count] : read) read_total += static_cast<std::size_t>(count);
    std::printf(
        "listener stress (SIGTERM x %d): %d sends in %.1f s: %zu succeeded (%d to the listener, %zu to the "
        "spool), %zu failed; %zu read back: %d lost, %d duplicated\n",
        figures.restarts, sender_count * messages_per_sender, figures.seconds, sent.size(), by_listener,
        sent.size() - static_cast<std::size_t>(by_listener), failures.size(), read_total, lost, duplicated);
    EXPECT_EQ(figures.restarts, 5);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(sender_count * messages_per_sender));
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(read_total, sent.size());
    SqliteFile spool(home.perch(target) / "spool.db");
    EXPECT_EQ(spool.text("PRAGMA integrity_check"), "ok");
}

// Ends the listener abruptly 20 times under eight busy senders, then reads
// everything back: what a sender reported sent or queued is there, and a
// kill between a commit and its acknowledgements duplicates at most one
// message (a sender finds its message's key stored before it stores the
// message itself).
void check_abrupt_ends(Ending ending, const char* name) {
    SendersAndListener run;
    RestartFigures figures;
    send_through_restarts(run, ending, 20, figures);
    auto& [home, reports, start, listener, senders] = run;
    listener.end(SIGTERM);

    SqliteFile spool(home.perch(target) / "spool.db");
    EXPECT_EQ(spool.text("PRAGMA integrity_check"), "ok");

    std::vector<std::string> failures;
    const auto sent = successes(senders.outputs, failures);
    const auto read = read_everything(reports);
    const auto [lost, duplicated, by_listener] = tally(sent, read);
    std::size_t read_total = 0;
    for (const auto& [body, count] : read) read_total += static_cast<std::size_t>(count);
    std::printf(
        "listener stress (%s x %d): %d sends in %.1f s: %zu succeeded (%d to the listener, %zu to the "
        "spool), %zu failed; %zu read back: %d lost, %d duplicated\n",
        name, figures.restarts, sender_count * messages_per_sender, figures.seconds, sent.size(), by_listener,
        sent.size() - static_cast<std::size_t>(by_listener), failures.size(), read_total, lost, duplicated);
    EXPECT_EQ(figures.restarts, 20);
    if (!failures.empty()) std::printf("listener stress (%s): first failed send: %s\n", name, failures.front().c_str());
    EXPECT_EQ(sent.size() + failures.size(), static_cast<std::size_t>(sender_count * messages_per_sender));
    EXPECT_EQ(lost, 0);
    EXPECT_LE(duplicated, figures.restarts);
    // Nothing is read that no sender sent, and the spool holds nothing unread.
    std::size_t unknown = 0;
    for (const auto& [body, count] : read) {
        const bool attempted = sent.contains(body) ||
                               std::any_of(failures.begin(), failures.end(),
                                           [&](const auto& line) { return line.starts_with("error " + body + ":"); });
        unknown += attempted ? 0 : 1;
    }
    EXPECT_EQ(unknown, 0u);
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM messages WHERE delivered = 0"), 0);
}

TEST(ListenerStress, KilledListenerLosesNothingReportedSentOrQueued) { check_abrupt_ends(Ending::sigkill, "SIGKILL"); }

TEST(ListenerStress, StoppedListenerLosesNothingReportedSentOrQueued) {
    check_abrupt_ends(Ending::owl_stop, "owl stop");
}

// "done ITERATIONS ERRORS" of a loop, and the other lines.
struct LoopLines {
    bool finished = false;
    unsigned long iterations = 0;
    unsigned long errors = 0;
    std::vector<std::string> lines;
};

LoopLines loop_lines(const fs::path& output) {
    LoopLines loop;
    for (const auto& line : report_lines(output)) {
        if (line.starts_with("done ")) {
            loop.finished = std::sscanf(line.c_str(), "done %lu %lu", &loop.iterations, &loop.errors) == 2;
        } else {
            loop.lines.push_back(line);
        }
    }
    return loop;
}

TEST(ListenerStress, ConcurrentReadersAndRingTakeEachMessageOnce) {
    TempHomeInEnvironment home;
    const fs::path reports = home.root() / "reports";
    fs::create_directories(reports);
    const fs::path start = home.root() / "start";
    const fs::path stop = home.root() / "stop";
    ListenerLives listener(reports, {});
    listener.start();

    constexpr int rings = 20;
    constexpr int senders_here = 4;
    constexpr int messages_here = 250;
    // The readers answer the asker's questions, so that ring has a responder.
    std::vector<WorkerProcess> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back(std::vector<std::string>{"read", owl_program, target, stop.string(), "asker"},
                             reports / ("reader" + std::to_string(i)));
    }
    Senders senders(reports, "w", senders_here, messages_here, start);
    WorkerProcess ring({"ring", owl_program, target, "asker", std::to_string(rings)}, reports / "ring");
    const auto began = Clock::now();
    write_text(start, "");
    senders.wait();
    const auto ring_status = ring.wait(180s);
    ASSERT_TRUE(ring_status.has_value()) << "the ring loop did not finish";
    write_text(stop, "");
    for (auto& reader : readers) ASSERT_TRUE(reader.wait(60s).has_value()) << "a reader did not finish";
    const auto seconds = std::chrono::duration<double>(Clock::now() - began).count();
    listener.end(SIGTERM);

    std::map<std::string, int> returned;
    std::vector<unsigned long> rounds;
    for (int i = 0; i < 2; ++i) {
        const auto loop = loop_lines(reports / ("reader" + std::to_string(i)));
        EXPECT_TRUE(loop.finished);
        rounds.push_back(loop.iterations);
        for (const auto& line : loop.lines) {
            if (line.starts_with("got ")) ++returned[line.substr(4)];
            else ADD_FAILURE() << "reader " << i << ": " << line;
        }
    }
    const auto ring_loop = loop_lines(reports / "ring");
    std::size_t answered = 0;
    for (const auto& line : ring_loop.lines) {
        if (line.starts_with("ok ")) ++answered;
        else ADD_FAILURE() << "ring: " << line;
    }

    std::vector<std::string> failures;
    const auto sent = successes(senders.outputs, failures);
    int missing = 0, duplicated = 0;
    const auto count = [&](const std::string& body) {
        const auto found = returned.find(body);
        if (found == returned.end()) ++missing;
        else if (found->second != 1) ++duplicated;
    };
    for (const auto& [body, status] : sent) count(body);
    for (int i = 1; i <= rings; ++i) count("ring-asker-" + std::to_string(i));
    std::size_t returned_total = 0;
    for (const auto& [body, times] : returned) returned_total += static_cast<std::size_t>(times);
    // Nothing is left waiting: not for the owl, not for the asker.
    const auto left_here = read_everything(reports);
    const auto left_for_asker = read_everything(reports, "asker");
    std::printf(
        "listener stress (2 readers, 1 ring): %zu messages and %d rings in %.1f s: %zu returned by the "
        "readers (%lu and %lu reads), %zu rings answered; %d missing, %d returned twice, %zu left waiting\n",
        sent.size(), rings, seconds, returned_total, rounds.at(0), rounds.at(1), answered, missing, duplicated,
        left_here.size() + left_for_asker.size());
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(senders_here * messages_here));
    EXPECT_EQ(answered, static_cast<std::size_t>(rings));
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(returned_total, sent.size() + rings);
    EXPECT_TRUE(left_here.empty());
    EXPECT_TRUE(left_for_asker.empty());
}

// The listener's open descriptors and resident memory (kB), from /proc.
std::size_t descriptor_count(pid_t pid) {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto entry = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         entry != fs::directory_iterator(); entry.increment(ignored)) {
        ++count;
    }
    return count;
}

// The level a process's descriptors settle at: the fewest seen over a second.
// A leaked descriptor is in every sample; one opened for a moment (the marker
// written after a commit, a connection still in the accept queue) is not.
std::size_t settled_descriptor_count(pid_t pid) {
    std::size_t fewest = descriptor_count(pid);
    for (const auto until = Clock::now() + 1s; Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        fewest = std::min(fewest, descriptor_count(pid));
    }
    return fewest;
}

long resident_kilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A connection to the listener, closed on destruction.
class Peer {
public:
    explicit Peer(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = socket_ >= 0 && ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() {
        if (socket_ >= 0) ::close(socket_);
    }
    Peer(Peer&& other) noexcept : socket_(std::exchange(other.socket_, -1)), connected_(other.connected_) {}
    Peer& operator=(Peer&&) = delete;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }
    // True once the listener has closed or reset the connection.
    bool closed_by_listener() const {
        char byte = 0;
        const ssize_t got = ::recv(socket_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // Best effort: the listener may have closed the connection already.
    void write(const std::string& bytes) {
        static_cast<void>(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

private:
    int socket_ = -1;
    bool connected_ = false;
};

std::string length_prefix(std::uint32_t length) {
    const std::uint32_t network = htonl(length);
    return std::string(reinterpret_cast<const char*>(&network), sizeof network);
}

TEST(ListenerStress, BrokenConnectionsLeaveNothingBehindAndKeepNoSenderOut) {
    TempHomeInEnvironment home;
    const fs::path reports = home.root() / "reports";
    fs::create_directories(reports);
    const fs::path start = home.root() / "start";
    // Peers that stall are closed after half a second instead of ten.
    ListenerLives listener(reports, {"--progress-limit-ms", "500"});
    listener.start();
    const pid_t pid = listener.pid();

    // The idle level is that of a listener that has stored a few messages:
    // its spool connection and page cache are in use.
    Senders warm_up(reports, "warm", 1, 50, start);
    write_text(start, "");
    warm_up.wait();
    ASSERT_TRUE(wait_until([&] { return listener.stored().size() == 50; }, 30s));
    const std::size_t idle_descriptors = settled_descriptor_count(pid);
    const long idle_memory = resident_kilobytes(pid);

    const fs::path go = home.root() / "go";
    Senders senders(reports, "real", 2, 250, go);
    constexpr int connections = 10000;
    std::deque<Peer> held;
    std::size_t refused = 0, most_descriptors = 0;
    long most_memory = 0;
    const auto began = Clock::now();
    write_text(go, "");
    for (int i = 0; i < connections; ++i) {
        Peer peer(listener.port());
        if (!peer.connected()) {
            ++refused;
            continue;
        }
        switch (i % 6) {
            case 0: break;                                                      // nothing, closed at once
            case 1: peer.write(length_prefix(100) + "0123456789"); break;       // truncated, closed
            case 2: peer.write(length_prefix(0xFFFFFFFFu)); break;              // beyond any limit
            case 3: peer.write(length_prefix((16u << 20) - 1) + "abc"); break;  // the longest allowed, stalled
            case 4: peer.write(std::string("\0\0", 2)); break;                  // half a length, stalled
            default: break;                                                     // nothing, left open
        }
        // Some are closed at once, the others held open until the listener
        // gives up on them or they are the oldest of a few hundred.
        if (i % 6 >= 3) held.push_back(std::move(peer));
        if (held.size() > 300) held.pop_front();
        if (i % 500 == 0) {
            most_descriptors = std::max(most_descriptors, descriptor_count(pid));
            most_memory = std::max(most_memory, resident_kilobytes(pid));
        }
    }
    held.clear();
    const auto storm_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    senders.wait();

    std::vector<std::string> failures;
    const auto sent = successes(senders.outputs, failures);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto stored = listener.stored();
            return std::all_of(sent.begin(), sent.end(), [&](const auto& entry) {
                return entry.second != "sent" || stored.contains(entry.first);
            });
        },
        30s))
        << "a message sent to the listener was not stored";
    // Back to the idle level: every descriptor closed, the memory given back
    // but for what the allocator keeps (a few MiB at most; a leak of even
    // half a kilobyte per connection would exceed it).
    const long memory_tolerance = 4 * 1024;
    std::size_t after_descriptors = 0;
    wait_until(
        [&] {
            after_descriptors = settled_descriptor_count(pid);
            return after_descriptors <= idle_descriptors;
        },
        20s);
    wait_until([&] { return resident_kilobytes(pid) <= idle_memory + memory_tolerance; }, 20s);
    const long after_memory = resident_kilobytes(pid);
    listener.end(SIGTERM);

    const auto read = read_everything(reports);
    const auto [lost, duplicated, by_listener] = tally(sent, read);
    std::printf(
        "listener stress (broken peers): %d connections in %.1f s (%zu refused) between %zu real sends; "
        "descriptors %zu idle, %zu at most, %zu after; memory %ld kB idle, %ld kB at most, %ld kB after; "
        "%d real messages lost, %d duplicated\n",
        connections, storm_seconds, refused, sent.size(), idle_descriptors, most_descriptors, after_descriptors,
        idle_memory, most_memory, after_memory, lost, duplicated);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(sent.size(), 500u);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_LE(after_descriptors, idle_descriptors);
    EXPECT_LE(after_memory, idle_memory + memory_tolerance);
}

// Every place of the listener is held by a peer that trickles a frame a byte
// at a time and connects again whenever it is closed, while two real senders
// send: each real message is stored, and the listener takes real messages.
// The tricklers' frames would run out of time only after ten minutes, longer
// than a sender waits for its acknowledgement: a message the listener took
// got its place because a trickler made room. (How soon: the crowded-send
// benchmark.)
TEST(ListenerStress, TricklingPeersKeepNoRealMessageWaiting) {
    TempHomeInEnvironment home;
    const fs::path reports = made_directory(home.root() / "reports");
    const fs::path start = home.root() / "start";
    ListenerLives listener(reports, {"--progress-limit-ms", "600000"});
    listener.start();

    struct Trickler {
        std::unique_ptr<Peer> peer;
        Clock::time_point last_byte;
    };
    std::vector<Trickler> tricklers(64);
    std::atomic<bool> stopping{false};
    std::atomic<int> reconnects{0};
    std::thread trickling([&] {
        while (!stopping) {
            const auto now = Clock::now();
            for (auto& trickler : tricklers) {
                if (!trickler.peer || trickler.peer->closed_by_listener()) {
                    trickler.peer = std::make_unique<Peer>(listener.port());
                    trickler.peer->write(length_prefix(1000));
                    trickler.last_byte = now;
                    ++reconnects;
                } else if (now - trickler.last_byte >= 1s) {
                    trickler.peer->write("x");
                    trickler.last_byte = now;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(500ms);

    Senders senders(reports, "real", 2, 20, start);
    const auto began = Clock::now();
    write_text(start, "");
    senders.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    stopping = true;
    trickling.join();
    tricklers.clear();
    listener.end(SIGTERM);

    std::vector<std::string> failures;
    const auto sent = successes(senders.outputs, failures);
    long longest = 0;
    for (const auto& output : senders.outputs) {
        for (const auto& line : report_lines(output)) {
            if (line.starts_with("longest ")) longest = std::max(longest, std::stol(line.substr(8)));
        }
    }
    const auto read = read_everything(reports);
    const auto [lost, duplicated, by_listener] = tally(sent, read);
    std::printf(
        "listener stress (trickling peers): 64 places held by trickling peers (%d connections in all); %zu real "
        "sends in %.1f s (%d to the listener), the slowest %ld ms; %d lost, %d duplicated\n",
        reconnects.load(), sent.size(), seconds, by_listener, longest, lost, duplicated);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(sent.size(), 40u);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_GT(by_listener, 0);
}

}  // namespace
}  // namespace qov::testing
