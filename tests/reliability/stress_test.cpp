// Many processes on one home at once, as agent sessions and their hooks are:
// eight writers send into one offline perch whose spool, registry and even
// owlery do not exist yet, so they race on creating the databases and on the
// switch to the write-ahead journal; meanwhile list and the doctor run in a
// loop and another process keeps starting and stopping a second owl. Every
// send that reported success must be in the spool exactly once, and no send
// should fail at all.

#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int writer_count = 8;
constexpr int sends_per_writer = 500;

struct WriterReport {
    std::set<std::string> acknowledged;
    std::vector<std::string> failures;
    unsigned long longest_milliseconds = 0;  // the slowest send of any writer
};

WriterReport read_writer_reports(const std::vector<fs::path>& outputs) {
    WriterReport report;
    for (const auto& output : outputs) {
        for (const auto& line : report_lines(output)) {
            unsigned long milliseconds = 0;
            if (line.starts_with("ok ")) {
                report.acknowledged.insert(line.substr(3));
            } else if (std::sscanf(line.c_str(), "longest %lu", &milliseconds) == 1) {
                report.longest_milliseconds = std::max(report.longest_milliseconds, milliseconds);
            } else {
                report.failures.push_back(line);
            }
        }
    }
    return report;
}

// "done ITERATIONS ERRORS" of a loop worker, and any error lines before it.
struct LoopReport {
    unsigned long iterations = 0;
    unsigned long errors = 0;
    bool finished = false;
    std::vector<std::string> lines;
};

LoopReport read_loop_report(const fs::path& output) {
    LoopReport report;
    for (const auto& line : report_lines(output)) {
        if (line.starts_with("done ")) {
            report.finished = std::sscanf(line.c_str(), "done %lu %lu", &report.iterations, &report.errors) == 2;
        } else {
            report.lines.push_back(line);
        }
    }
    return report;
}

TEST(Stress, ConcurrentSendersLoseNothingWhileOthersListDiagnoseAndRestart) {
    TempHomeInEnvironment home;
    // Only the perch exists: send needs it, and everything else (the owlery's
    // registry, the spool, its journal) is created by the racing processes.
    fs::create_directories(home.perch("inbox"));
    const fs::path reports = home.root() / "reports";
    fs::create_directories(reports);
    const fs::path start = home.root() / "start";
    const fs::path stop = home.root() / "stop";

    std::vector<WorkerProcess> writers;
    std::vector<fs::path> writer_outputs;
    for (int i = 0; i < writer_count; ++i) {
        writer_outputs.push_back(reports / ("writer" + std::to_string(i)));
        writers.emplace_back(std::vector<std::string>{"send", "inbox", "w" + std::to_string(i),
                                                      std::to_string(sends_per_writer), start.string()},
                             writer_outputs.back());
    }
    const std::map<std::string, std::vector<std::string>> loop_commands{
        {"list", {"list", stop.string(), start.string()}},
        {"doctor", {"doctor", stop.string(), start.string()}},
        {"restart", {"restart", "second", stop.string(), start.string()}}};
    std::map<std::string, WorkerProcess> loops;
    for (const auto& [name, arguments] : loop_commands) loops.emplace(name, WorkerProcess(arguments, reports / name));

    const auto began = std::chrono::steady_clock::now();
    write_text(start, "");
    // Every send commits and syncs the one spool, so on a loaded machine the
    // writers take as long as the disk makes them: they are given time while
    // they make progress, and fail only when none of them reports a send for
    // 30 s (or the whole run outlasts 150 s).
    const auto reported = [&] {
        std::size_t lines = 0;
        for (const auto& output : writer_outputs) lines += report_lines(output).size();
        return lines;
    };
    std::size_t last_reported = 0;
    auto last_progress = std::chrono::steady_clock::now();
    for (auto& writer : writers) {
        std::optional<int> status;
        while (!(status = writer.wait(1s))) {
            const auto now = std::chrono::steady_clock::now();
            if (const auto lines = reported(); lines != last_reported) {
                last_reported = lines;
                last_progress = now;
            }
            ASSERT_LT(now - last_progress, 30s) << "the writers made no progress for 30 s";
            ASSERT_LT(now - began, 150s) << "the writers did not finish within 150 s";
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    write_text(stop, "");
    for (auto& [name, loop] : loops) {
        ASSERT_TRUE(loop.wait(30s).has_value()) << "the " << name << " loop did not end";
    }

    const WriterReport writes = read_writer_reports(writer_outputs);
    SqliteFile spool(home.perch("inbox") / "spool.db");
    std::map<std::string, int> stored;
    for (const auto& row : spool.rows("SELECT body FROM messages")) ++stored[row.at(0).value_or("")];
    EXPECT_EQ(spool.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(spool.text("PRAGMA journal_mode"), "wal");

    int missing = 0;
    int duplicated = 0;
    for (const auto& body : writes.acknowledged) {
        const auto found = stored.find(body);
        if (found == stored.end()) ++missing;
        else if (found->second != 1) ++duplicated;
    }
    int unacknowledged_stored = 0;
    for (const auto& [body, count] : stored) unacknowledged_stored += writes.acknowledged.contains(body) ? 0 : count;

    const int attempted = writer_count * sends_per_writer;
    std::printf(
        "stress: %d sends in %.1f s: %zu reported success, %zu refused; %zu rows stored "
        "(%d missing, %d duplicated, %d stored without success); slowest send %lu ms\n",
        attempted, seconds, writes.acknowledged.size(), writes.failures.size(),
        static_cast<std::size_t>(spool.integer("SELECT COUNT(*) FROM messages")), missing, duplicated,
        unacknowledged_stored, writes.longest_milliseconds);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(writes.acknowledged.size() + writes.failures.size(), static_cast<std::size_t>(attempted));
    EXPECT_TRUE(writes.failures.empty()) << "first refusal: " << writes.failures.front();

    // List and the doctor must never fail. The restarted owl's perch is
    // deleted while other processes may have its spool open, which can make
    // a send to it fail now and then (see perch_removal_test.cpp); such a
    // failure is counted, but a send to it that reported success must have
    // its message in the spool.
    for (const auto& [name, arguments] : loop_commands) {
        const LoopReport report = read_loop_report(reports / name);
        std::printf("stress: %s loop: %lu rounds, %lu failed\n", name.c_str(), report.iterations, report.errors);
        EXPECT_TRUE(report.finished) << name;
        EXPECT_GT(report.iterations, 0u) << name;
        for (const auto& line : report.lines) {
            const bool removal_race = name == "restart" && (line.starts_with("error send to the restarted owl") ||
                                                            line.starts_with("error reading the restarted owl"));
            if (!removal_race) ADD_FAILURE() << name << ": " << line;
        }
    }
}

}  // namespace
}  // namespace qov::testing
