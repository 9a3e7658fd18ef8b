// A send to a registered listener that accepts and never reads: the frame's
// write gives up after its progress limit and the message goes to the spool.
// It takes the whole limit (10 s), so it runs with the long process tests.

#include "owl/route.h"

#include "support/perch_records.h"
#include "support/sqlite_file.h"
#include "support/stalled_listener_posix.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qov {
namespace {

namespace fs = std::filesystem;

TEST(StalledListener, SendGivesUpAndSpoolsTheMessage) {
    testing::TempHome home;
    testing::StalledListener listener;
    fs::create_directories(home.perch("stuck"));
    testing::register_listener(home.owlery(), "stuck", listener.address(), ::getpid());

    const std::string body(16 << 20, 'x');  // far more than the sockets' buffers hold
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = send_result(home.layout(), "stuck", "me", body);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    // It gave up on the 10 s without progress (queued, above), not before.
    EXPECT_GE(took, std::chrono::seconds(10));
    testing::SqliteFile spool(home.perch("stuck") / "spool.db");
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM messages WHERE LENGTH(body) = " + std::to_string(body.size())), 1);
    testing::SqliteFile registry(home.owlery() / ".registry");
    EXPECT_EQ(registry.integer("SELECT COUNT(*) FROM agents WHERE id = 'stuck'"), 1);
}

}  // namespace
}  // namespace qov
