// The pids stop may signal, watched through the system-call table: a real
// SIGKILL to pid 1 cannot be observed (inside a container it is ignored), and
// a wrong one outside would be a disaster.

#include "owl/stop.h"

#include "platform/processes.h"
#include "platform/system_calls.h"
#include "support/perch_records.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

std::vector<pid_t>& signalled() {
    static std::vector<pid_t> pids;
    return pids;
}

int record_kill(pid_t pid, int) {
    signalled().push_back(pid);
    return 0;
}

class RecordedSignals {
public:
    RecordedSignals() {
        signalled().clear();
        platform::system_calls().kill = record_kill;
    }
    ~RecordedSignals() { platform::system_calls() = platform::real_system_calls(); }
    RecordedSignals(const RecordedSignals&) = delete;
    RecordedSignals& operator=(const RecordedSignals&) = delete;
};

TEST(StopSignals, NeverReachInitTheCallerOrImpossiblePids) {
    testing::TempHome home;
    testing::ChildProcess owl;
    const std::vector<std::string> pids{"0",
                                        "1",
                                        "4194304",
                                        "2147483647",
                                        "2147483648",
                                        "4294967295",
                                        std::to_string(platform::current_process_id()),
                                        std::to_string(owl.pid())};
    RecordedSignals recorded;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::string id = "owl-" + std::to_string(i);
        testing::write_info(home.perch(id), "listener", pids[i]);
        ASSERT_TRUE(stop_result(home.layout(), id, false));
    }
    // Only the real owl's process, once.
    EXPECT_EQ(signalled(), std::vector<pid_t>{static_cast<pid_t>(owl.pid())});
}

TEST(StopSignals, NeverReachAProcessYoungerThanTheRecord) {
    // The listener was killed and its pid handed to another program: that
    // program started after the record was written, so the record is not its.
    testing::TempHome home;
    testing::ChildProcess unrelated;
    testing::write_info(home.perch("v"), "listener", std::to_string(unrelated.pid()));
    std::filesystem::last_write_time(home.perch("v") / "info.json",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    RecordedSignals recorded;
    ASSERT_TRUE(stop_result(home.layout(), "v", false));
    ASSERT_TRUE(stop_result(home.layout(), std::nullopt, true));
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
}  // namespace qov
