// People end processes at any moment. A sender killed with SIGKILL, over and
// over and at random moments (while it creates a spool, switches it to the
// write-ahead journal, inserts, or writes its marker), must leave every spool
// intact and every message it had reported as sent in place. A stop killed
// while it rewrites the session cache must leave the cache with either its
// old or its new content, never a mixture or a cut-off file.

#include "owl/route.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int crash_rounds = 200;

// The seed is printed so that a failing sequence of kill moments can be rerun.
std::mt19937 random_moments() {
    const auto seed = static_cast<std::mt19937::result_type>(std::random_device{}());
    std::printf("crash: random seed %u\n", static_cast<unsigned>(seed));
    return std::mt19937(seed);
}

using Microseconds = std::chrono::microseconds;

Microseconds run_to_end(const std::vector<std::string>& arguments, const fs::path& output) {
    const auto began = std::chrono::steady_clock::now();
    WorkerProcess worker(arguments, output);
    EXPECT_TRUE(worker.wait(60s).has_value());
    return std::chrono::duration_cast<Microseconds>(std::chrono::steady_clock::now() - began);
}

// The span in which to kill a worker that repeats one step: from half its
// start-up, so that some kills land before the first step, to its start-up
// and four steps. Measured, so that a slow machine or a sanitizer build still
// sees kills in the middle of the work. `command(n)` runs n steps.
std::uniform_int_distribution<long> kill_moments(const std::function<std::vector<std::string>(int)>& command,
                                                 const fs::path& output) {
    run_to_end(command(1), output);  // the first run also creates the stores
    // The quickest of a few runs: a moment of load elsewhere must not
    // stretch the span.
    const Microseconds one =
        std::min({run_to_end(command(1), output), run_to_end(command(1), output), run_to_end(command(1), output)});
    const Microseconds eleven = std::min(run_to_end(command(11), output), run_to_end(command(11), output));
    const Microseconds step = std::max(Microseconds(100), (eleven - one) / 10);
    const Microseconds start_up = std::max(Microseconds(100), one - step);
    std::printf("crash: a worker starts in %ld us and takes %ld us a step\n", static_cast<long>(start_up.count()),
                static_cast<long>(step.count()));
    return std::uniform_int_distribution<long>(start_up.count() / 2, (start_up + 4 * step).count());
}

void run_and_kill(const std::vector<std::string>& arguments, const fs::path& output, Microseconds life) {
    WorkerProcess worker(arguments, output);
    std::this_thread::sleep_for(life);
    worker.kill();
    ASSERT_TRUE(worker.wait(10s).has_value());
}

TEST(Crash, KilledSendersLeaveIntactSpoolsWithEveryAcknowledgedMessage) {
    TempHomeInEnvironment home;
    fs::create_directories(home.perch("steady"));
    const fs::path acknowledgements = home.root() / "acknowledgements";
    auto moments = random_moments();
    fs::create_directories(home.perch("calibration"));
    auto life_in_microseconds = kill_moments(
        [](int steps) {
            return std::vector<std::string>{"send", "calibration", "c", std::to_string(steps)};
        },
        home.root() / "calibration");

    // Every tenth round sends into a perch without a spool, so that kills
    // also land while a spool is being created.
    std::set<std::string> targets;
    for (int round = 0; round < crash_rounds; ++round) {
        const std::string target = round % 10 == 0 ? "fresh" + std::to_string(round) : "steady";
        fs::create_directories(home.perch(target));
        targets.insert(target);
        run_and_kill({"send", target, "r" + std::to_string(round), "0"}, acknowledgements,
                     Microseconds(life_in_microseconds(moments)));
    }

    std::set<std::string> acknowledged;
    for (const auto& line : report_lines(acknowledgements)) {
        if (line.starts_with("ok ")) acknowledged.insert(line.substr(3));
        else ADD_FAILURE() << line;
    }

    std::map<std::string, int> stored;
    int spools = 0;
    for (const auto& target : targets) {
        const fs::path file = home.perch(target) / "spool.db";
        if (!fs::exists(file)) continue;  // killed before its spool came to be
        ++spools;
        SqliteFile spool(file);
        EXPECT_EQ(spool.text("PRAGMA integrity_check"), "ok") << target;
        for (const auto& row : spool.rows("SELECT body FROM messages")) ++stored[row.at(0).value_or("")];
    }
    int missing = 0;
    for (const auto& body : acknowledged) {
        const auto found = stored.find(body);
        if (found == stored.end() || found->second != 1) ++missing;
    }
    std::printf("crash: %d senders killed, %zu sends acknowledged, %zu rows in %d spools, %d acknowledged missing\n",
                crash_rounds, acknowledged.size(), stored.size(), spools, missing);
    EXPECT_EQ(missing, 0);
    EXPECT_GT(acknowledged.size(), 0u);

    // Whatever a killed sender left half done, the next send works.
    for (const auto& target : targets) {
        const auto sent = send_result(home.layout(), target, "after", "after the crashes");
        ASSERT_TRUE(sent.has_value()) << target << ": " << sent.error().text();
        EXPECT_EQ(sent->status, SendStatus::Queued) << target;
    }
}

// The cache lists one session per owl, "session-N<tab>owl-N" for N from 1 to
// `owls`; stopping owl-1 .. owl-k leaves the lines from k + 1 on.
std::string session_cache(int owls) {
    std::string text;
    for (int i = 1; i <= owls; ++i) text += "session-" + std::to_string(i) + "\towl-" + std::to_string(i) + "\n";
    return text;
}

// The number of owls whose lines are gone, or -1 when `content` is not what
// the cache holds after stopping some first owls.
int owls_removed(const std::string& full, const std::string& content) {
    if (!full.ends_with(content)) return -1;
    const std::size_t start = full.size() - content.size();
    if (start != 0 && full[start - 1] != '\n') return -1;
    int removed = 0;
    for (std::size_t i = 0; i < start; ++i) removed += full[i] == '\n' ? 1 : 0;
    return removed;
}

TEST(Crash, KilledStopLeavesTheOldOrTheNewSessionCache) {
    TempHomeInEnvironment home;
    constexpr int owls = 2000;
    const std::string full = session_cache(owls);
    fs::create_directories(home.owlery());
    const fs::path cache = home.owlery() / ".session-cache";
    write_text(cache, full);
    auto moments = random_moments();
    // Stops of owls the cache does not list rewrite it all the same.
    auto life_in_microseconds = kill_moments(
        [](int steps) {
            return std::vector<std::string>{"stop-each", "calibration-", "1", std::to_string(steps)};
        },
        home.root() / "calibration");

    // A reader beside the stops: every state it catches must be a whole one.
    std::atomic<bool> reading{true};
    std::atomic<int> torn_reads{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (reading) {
            std::error_code missing;
            if (!fs::exists(cache, missing)) {
                ++torn_reads;
                continue;
            }
            if (owls_removed(full, read_text(cache)) < 0) ++torn_reads;
            ++reads;
        }
    });

    // After each kill the cache lacks exactly the owls whose stop finished
    // (reported "ok"), and maybe the one whose rewrite had just replaced the
    // file when the kill came.
    int removed = 0;
    int rounds = 0;
    std::size_t reported = 0;
    for (; rounds < crash_rounds && removed < owls; ++rounds) {
        const fs::path stops = home.root() / ("stops" + std::to_string(rounds));
        run_and_kill({"stop-each", "owl-", std::to_string(removed + 1), std::to_string(owls)}, stops,
                     Microseconds(life_in_microseconds(moments)));
        const auto finished = static_cast<int>(report_lines(stops).size());
        reported += static_cast<std::size_t>(finished);
        const int now_removed = owls_removed(full, read_text(cache));
        ASSERT_TRUE(now_removed == removed + finished || now_removed == removed + finished + 1)
            << "round " << rounds << ": " << finished << " stops finished after " << removed
            << " owls, but the cache lacks " << now_removed << " (-1: it is no state the stops could leave)";
        removed = now_removed;
    }
    reading = false;
    reader.join();
    std::printf(
        "crash: %d stops killed while rewriting the session cache, %zu stops finished between kills, "
        "%d owls' lines removed, %ld reads beside them, %d torn\n",
        rounds, reported, removed, reads.load(), torn_reads.load());
    EXPECT_EQ(torn_reads.load(), 0);
    EXPECT_GT(removed, 0);
}

}  // namespace
}  // namespace qov::testing
