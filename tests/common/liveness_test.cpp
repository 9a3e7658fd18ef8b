/*
 * Checks when a process counts as alive and when a perch counts as online. The perch tests write a
 * ready marker and an info.json into a temporary perch, using the pid of a running child and that
 * of a dead process, and then ask for the verdict. The marker is looked at first, then the
 * recorded pid, then the parent's pid.
 */
#include "common/liveness.h"

#include "platform/processes.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

using qov::testing::ChildProcess;
using qov::testing::dead_pid;
using qov::testing::TempHome;
using qov::testing::write_text;

TEST(IsProcessAlive, RunningChildIsAliveAndReapedChildIsDead) {
    ChildProcess child;
    EXPECT_TRUE(is_process_alive(child.pid()));
    EXPECT_TRUE(is_process_alive(platform::current_process_id()));
    EXPECT_FALSE(is_process_alive(dead_pid()));
}

// One perch in a temporary home, with a `ready` marker and `info.json` as a
// case needs them.
class PerchOnline : public ::testing::Test {
protected:
    // Both arguments are inserted as raw JSON, so a caller can pass "null" or a quoted pid. A
    // parent_pid of nullopt leaves the key out, which is a different input from an explicit null.
    static std::string record(const std::string& pid, const std::optional<std::string>& parent_pid) {
        std::string text =
            R"({"owl_id":"owl-a","started":"t","mode":"m","pid":)" + pid + R"(,"session_id":"s","state":"listener")";
        if (parent_pid) text += R"(,"parent_pid":)" + *parent_pid;
        return text + "}";
    }

    // Asks by layout and id and also by directory, so each case checks that the two entry points
    // agree.
    bool online() {
        const bool result = is_perch_online(home.layout(), "owl-a");
        EXPECT_EQ(is_perch_directory_online(home.perch("owl-a")), result);
        return result;
    }

    TempHome home;
    ChildProcess running;
    // Needs `running` declared above it, and the child must last as long as the fixture for this
    // pid to stay alive.
    std::string live = std::to_string(running.pid());
    std::string dead = std::to_string(dead_pid());
};

TEST_F(PerchOnline, FollowsMarkerThenPidThenParent) {
    struct Case {
        std::string name;
        bool ready;
        std::optional<std::string> info;
        bool expected;
    };
    // Without a marker the perch is offline whatever the record says. With one, a missing or
    // unreadable record, or a pid given as text, counts as online; otherwise one living process of
    // the two is enough. Pid 0 is never alive itself, so "pid 0, live parent" is online through
    // the parent alone.
    const std::vector<Case> cases = {
        {"no marker, live pid", false, record(live, std::nullopt), false},
        {"no marker, no record", false, std::nullopt, false},
        {"marker, no record", true, std::nullopt, true},
        {"marker, invalid record", true, std::string("{not json"), true},
        {"marker, text pid naming a dead process", true, record("\"" + dead + "\"", std::nullopt), true},
        {"marker, live pid", true, record(live, std::nullopt), true},
        {"marker, live pid, dead parent", true, record(live, dead), true},
        {"marker, dead pid, no parent", true, record(dead, std::nullopt), false},
        {"marker, dead pid, null parent", true, record(dead, "null"), false},
        {"marker, dead pid, live parent", true, record(dead, live), true},
        {"marker, dead pid, dead parent", true, record(dead, dead), false},
        {"marker, pid 0, live parent", true, record("0", live), true},
        {"marker, pid 0, no parent", true, record("0", std::nullopt), false},
        {"marker, pid above INT_MAX, parent above INT_MAX", true, record("4294967295", "2147483648"), false},
    };
    const auto perch = home.perch("owl-a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the marker and record of the previous case, which would otherwise decide this
        // one.
        std::filesystem::remove_all(perch);
        std::filesystem::create_directories(perch);
        if (c.ready) write_text(perch / "ready", "");
        if (c.info) write_text(perch / "info.json", *c.info);
        EXPECT_EQ(online(), c.expected);
    }
}

TEST_F(PerchOnline, MarkerOfAnyKindCounts) {
    // Only the marker's existence matters, not what it is.
    std::filesystem::create_directories(home.perch("owl-a") / "ready");
    // There is no info.json here, so the answer rests on the marker alone.
    EXPECT_TRUE(online());
}

// Asking about a perch must not create its directory as a side effect.
TEST_F(PerchOnline, MissingPerchIsOfflineAndStaysMissing) {
    EXPECT_FALSE(online());
    EXPECT_FALSE(std::filesystem::exists(home.perch("owl-a")));
}

}  // namespace
}  // namespace qov
