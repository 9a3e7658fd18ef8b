// The listener's batches are stored on the writer's thread, and the listener
// learns the outcome through a socket it can wait on with its connections.

#include "owl/listener/spool_writer.h"

#include "common/layout.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SpoolWriterTest : public ::testing::Test {
protected:
    // Waits on the outcome signal as the listener does, then takes the outcome.
    static std::optional<SpoolWriter::Outcome> outcome_of(SpoolWriter& writer) {
        const std::array<const platform::TcpConnection*, 1> signal{&writer.outcome_signal()};
        std::vector<bool> readable;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(platform::wait_readable(signal, readable, 1000ms));
            if (readable[0]) return writer.take_outcome();
        }
        return std::nullopt;
    }

    testing::TempHome home;
    Layout layout{home.home()};
};

TEST_F(SpoolWriterTest, StoresEachBatchAndSignalsItsOutcome) {
    auto writer = SpoolWriter::start(layout, "bird");
    ASSERT_TRUE(writer) << writer.error().text();
    EXPECT_FALSE((*writer)->take_outcome());

    const std::vector<IncomingMessage> first{{"alice", "one"}, {"bob", "two"}};
    (*writer)->store(first);
    auto outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().text();
    ASSERT_EQ((*outcome)->size(), 2u);
    EXPECT_EQ((**outcome)[0].id, 1);
    EXPECT_EQ((**outcome)[1].body, "two");
    EXPECT_FALSE((*writer)->take_outcome());  // one outcome per store

    const std::vector<IncomingMessage> second{{"carol", "three"}};
    (*writer)->store(second);
    outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome && *outcome);
    ASSERT_EQ((*outcome)->size(), 1u);
    EXPECT_EQ((**outcome)[0].id, 3);
    writer->reset();
    EXPECT_EQ(testing::SqliteFile(layout.spool("bird")).integer("SELECT COUNT(*) FROM messages"), 3);
}

TEST_F(SpoolWriterTest, APerchMadeAgainTakesTheNextBatchInItsOwnSpool) {
    // The writer keeps its spool open from one batch to the next; the perch
    // moved away and made again must not leave it writing into the old file,
    // where the owl would never look.
    auto writer = SpoolWriter::start(layout, "bird");
    ASSERT_TRUE(writer);
    const std::vector<IncomingMessage> first{{"alice", "one"}};
    (*writer)->store(first);
    auto outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome && *outcome);

    const fs::path old_perch = layout.owlery() / "bird-before";
    std::error_code moved;
    fs::rename(layout.perch("bird"), old_perch, moved);
    if (moved) GTEST_SKIP() << "a perch whose spool is open cannot be moved here: " << moved.message();
    const std::vector<IncomingMessage> second{{"bob", "two"}};
    (*writer)->store(second);
    outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().text();
    writer->reset();
    using Rows = std::vector<std::vector<std::optional<std::string>>>;
    EXPECT_EQ(testing::SqliteFile(layout.spool("bird")).rows("SELECT from_id, body FROM messages"),
              (Rows{{"bob", "two"}}));
    EXPECT_EQ(testing::SqliteFile(old_perch / "spool.db").rows("SELECT from_id, body FROM messages"),
              (Rows{{"alice", "one"}}));
}

TEST_F(SpoolWriterTest, AFailedStoreIsItsOutcomeAndStoresNothing) {
    // A directory where the spool file belongs: the spool cannot be opened.
    fs::create_directories(layout.spool("bird"));
    auto writer = SpoolWriter::start(layout, "bird");
    ASSERT_TRUE(writer);
    const std::vector<IncomingMessage> frames{{"alice", "one"}};
    (*writer)->store(frames);
    const auto outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_FALSE(fs::exists(layout.has_messages("bird")));
}

}  // namespace
}  // namespace qov
