// reply and ring act in the home they are handed. Resolving it a second time
// through the environment would answer into another home, or fail there and
// report the failure as something else.

#include "common/spool.h"
#include "owl/reply.h"
#include "owl/ring.h"
#include "support/perch_records.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qov {
namespace {

TEST(HandedLayout, ReplyAndRingSendInTheHomeTheyAreGiven) {
    testing::TempHome home;
    testing::TempHome elsewhere;
    testing::ScopedEnvironment other_home("QOV_HOME", platform::path_to_utf8(elsewhere.home()));
    testing::write_info(home.perch("bird"), "listener", "\"x\"");
    testing::write_info(home.perch("cat"), "listener", "\"x\"");
    ASSERT_TRUE(enqueue_message(home.layout(), "bird", "cat", "question"));

    const auto replied = reply_result(home.layout(), "bird", 1, "answer");
    ASSERT_TRUE(replied) << replied.error().text();
    EXPECT_EQ(replied->status, SendStatus::Queued);

    const auto rang = ring_result(home.layout(), RingRequest{"cat", "bird", "ringing", std::chrono::milliseconds(1)});
    ASSERT_TRUE(rang) << rang.error().text();
    EXPECT_EQ(rang->status, RingStatus::Queued);

    testing::SqliteFile spool(home.perch("cat") / "spool.db");
    EXPECT_EQ(spool.text("SELECT group_concat(from_id || ':' || body, ',') FROM messages ORDER BY id"),
              "bird:answer,bird:ringing");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.perch("cat")));
}

}  // namespace
}  // namespace qov
