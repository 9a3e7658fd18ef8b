// The spool writer where a perch can be moved while its spool is open. (On
// Windows the open spool keeps its directory in place.)

#include "owl/spool_writer_fixture.h"

#include "support/sqlite_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::SpoolWriterTest;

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
    ASSERT_FALSE(moved) << moved.message();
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

}  // namespace
}  // namespace qov
