// The listener's batches are stored on the writer's thread, and the listener
// learns the outcome through a socket it can wait on with its connections.

#include "owl/spool_writer_fixture.h"

#include "support/sqlite_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SpoolWriterTest;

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

TEST_F(SpoolWriterTest, TheJournalIsMovedIntoTheDatabaseWhenBatchesPauseAndAtTheEnd) {
    // Left in the journal, the rows would make every reader that opens the
    // spool alone read the journal back.
    const auto journal_size = [&] {
        fs::path journal = layout.spool("bird");
        journal += "-wal";
        return fs::exists(journal) ? fs::file_size(journal) : 0;
    };
    auto writer = SpoolWriter::start(layout, "bird");
    ASSERT_TRUE(writer);
    const std::vector<IncomingMessage> frames{{"alice", "one"}};
    (*writer)->store(frames);
    auto outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome && *outcome);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (journal_size() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(journal_size(), 0u);

    (*writer)->store(frames);
    outcome = outcome_of(**writer);
    ASSERT_TRUE(outcome && *outcome);
    writer->reset();
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(testing::SqliteFile(layout.spool("bird")).integer("SELECT COUNT(*) FROM messages"), 2);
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
