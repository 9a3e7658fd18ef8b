#include "common/spool.h"

#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Spool cases that need POSIX: processes made with fork, and a directory name
// with a colon in it.

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::SqliteFile;
using testing::TempHome;

class SpoolPosixTest : public ::testing::Test {
protected:
    fs::path spool_file(const std::string& id) const { return home_.perch(id) / "spool.db"; }

    TempHome home_;
};

// With connections opened in URI mode, a relative home named "file:..." must
// still be used as a directory name rather than read as a URI.
TEST_F(SpoolPosixTest, RelativeOwleryStartingWithFileIsAPlainPath) {
    const auto previous = fs::current_path();
    fs::create_directories(home_.root());
    fs::current_path(home_.root());
    {
        testing::ScopedEnvironment relative_home("QOV_HOME", "file:home");
        const fs::path owlery = fs::path("file:home") / "owlery";
        const auto stored = enqueue_message(Layout::of_owlery(owlery), "owl-e", "x", "hi");
        EXPECT_TRUE(stored) << stored.error().text();
        EXPECT_EQ(pending_count(Layout::of_owlery(owlery), "owl-e"), 1);
    }
    fs::current_path(previous);

    const auto perch = home_.root() / "file:home" / "owlery" / "owl-e";
    EXPECT_TRUE(fs::is_regular_file(perch / "spool.db"));
    EXPECT_TRUE(fs::is_regular_file(perch / ".has-messages"));
    EXPECT_FALSE(fs::exists(home_.root() / "home"));
}

// Several processes storing into one spool at once, the first of them
// creating it: the busy timeout and the write-ahead log must lose nothing.
TEST_F(SpoolPosixTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    constexpr int writers = 4;
    constexpr int messages_each = 50;
    fs::create_directories(home_.owlery());
    std::fflush(nullptr);

    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            try {
                for (int message = 0; message < messages_each; ++message) {
                    const auto body = "writer " + std::to_string(writer) + " message " + std::to_string(message);
                    if (!enqueue_message(home_.layout(), "busy", "writer", body)) ++failures;
                }
            } catch (...) {
                ::_exit(100);
            }
            ::_exit(failures > 99 ? 99 : failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed enqueues in one writer";
    }

    SqliteFile spool(spool_file("busy"));
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM messages"), writers * messages_each);
    EXPECT_EQ(spool.integer("SELECT COUNT(DISTINCT body) FROM messages"), writers * messages_each);
    EXPECT_EQ(spool.integer("SELECT MAX(id) FROM messages"), writers * messages_each);
}

}  // namespace
}  // namespace qov
