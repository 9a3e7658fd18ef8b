// Stop removes a perch, spool included, while other processes may have that
// spool open (list and the doctor count every spool they find, and create it
// again when the perch is gone). The owl may be started again at once. A
// message sent to the new owl must then be in its new spool: the removal
// must never leave the old spool's journal or shared-memory index where the
// new spool's connections would take them for their own.

#include "support/temp_home.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PerchRemoval, AnOwlStartedAgainKeepsEveryMessageSentToIt) {
    TempHomeInEnvironment home;
    fs::create_directories(home.owlery());
    const fs::path reports = home.root() / "reports";
    fs::create_directories(reports);
    const fs::path start = home.root() / "start";
    const fs::path stop = home.root() / "stop";

    WorkerProcess restarter({"restart", "owl", stop.string(), start.string()}, reports / "restart");
    std::vector<WorkerProcess> counters;
    for (int i = 0; i < 3; ++i) {
        counters.emplace_back(std::vector<std::string>{"count", "owl", stop.string(), start.string()},
                              reports / ("count" + std::to_string(i)));
    }
    write_text(start, "");
    std::this_thread::sleep_for(10s);
    write_text(stop, "");
    ASSERT_TRUE(restarter.wait(30s).has_value());
    for (auto& counter : counters) ASSERT_TRUE(counter.wait(30s).has_value());

    // Deleting a database that other processes have open can still make a
    // statement fail now and then (its files vanish under it); such failures
    // are reported as errors and counted here. A send that reported success
    // while its message is not in the new spool must never happen.
    for (int i = -1; i < static_cast<int>(counters.size()); ++i) {
        const std::string name = i < 0 ? "restart" : "count" + std::to_string(i);
        unsigned long rounds = 0;
        unsigned long failed = 0;
        for (const auto& line : report_lines(reports / name)) {
            if (line.starts_with("done ")) std::sscanf(line.c_str(), "done %lu %lu", &rounds, &failed);
            const bool removal_race = line.starts_with("error send to the restarted owl") ||
                                      line.starts_with("error reading the restarted owl") ||
                                      line.starts_with("error counting") || line.starts_with("error measuring");
            if (!line.starts_with("done ") && !removal_race) ADD_FAILURE() << name << ": " << line;
        }
        std::printf("perch removal: %s: %lu rounds, %lu failed\n", name.c_str(), rounds, failed);
        EXPECT_GT(rounds, 0u) << name;
    }
}

}  // namespace
}  // namespace qov::testing
