// No command may leave anything open behind it: not a file descriptor, not a
// SQLite connection (each holds descriptors for the database, its journal
// and its shared-memory index) and not a child process. A thousand commands
// in one process, every road taken (TCP delivery, the spool, list, the
// doctor probing a listener, stop), must end with as many open descriptors
// as before.

#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/route.h"
#include "owl/stop.h"
#include "support/sqlite_file.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <string>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(ResourceHygiene, AThousandCommandsLeaveNoDescriptorOrProcessBehind) {
    TempHome home;
    TcpListener listener;
    fs::create_directories(home.perch("listening"));
    write_text(home.perch("listening") / "info.json", R"({"owl_id":"listening","started":"t","mode":"m","pid":)" +
                                                          std::to_string(::getpid()) +
                                                          R"(,"session_id":"s","state":"listener"})");
    write_text(home.perch("listening") / "ready", "");
    fs::create_directories(home.perch("offline"));
    {
        SqliteFile registry(home.owlery() / ".registry");
        registry.execute(
            "CREATE TABLE agents (id TEXT PRIMARY KEY, address TEXT NOT NULL, pid INTEGER NOT NULL, "
            "started TEXT NOT NULL);"
            "INSERT INTO agents VALUES ('listening', '" +
            listener.address() + "', " + std::to_string(::getpid()) + ", 't');");
    }

    constexpr int rounds = 200;  // five commands each
    const auto commands = [&](int round) {
        const auto delivered = send_result(home.layout(), "listening", "me", "over tcp " + std::to_string(round));
        ASSERT_TRUE(delivered && delivered->status == SendStatus::Sent);
        const auto queued = send_result(home.layout(), "offline", "me", "into the spool " + std::to_string(round));
        ASSERT_TRUE(queued && queued->status == SendStatus::Queued);
        ASSERT_TRUE(list_result(home.layout(), false, false, true).has_value());
        ASSERT_TRUE(doctor_result(home.layout(), false).has_value());
        ASSERT_TRUE(stop_result(home.layout(), "gone" + std::to_string(round), false).has_value());
    };
    // The first round sets up what lives as long as the process (SQLite's
    // own state, the listener's first connection).
    commands(-1);
    listener.received(2);
    const int before = open_descriptors();

    for (int round = 0; round < rounds; ++round) commands(round);
    // Each round connects twice: the message and the doctor's probe.
    EXPECT_EQ(listener.received(2 + 2 * rounds, 20000).size(), 2u + 2 * rounds);

    EXPECT_EQ(open_descriptors(), before);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child process was left behind";
}

}  // namespace
}  // namespace qov::testing
