// Process ids as kill() reads them, and zombies: both exist only on POSIX.

#include "common/liveness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstdint>

namespace qov {
namespace {

TEST(IsProcessAlive, IdsThatKillWouldMisreadAreDead) {
    // 0 names our own process group for kill(); values above INT_MAX become
    // negative pids, -1 meaning every process. None may count as alive.
    for (const std::uint32_t pid : {0U, static_cast<std::uint32_t>(INT_MAX) + 1U, 4294967295U, 4294967294U}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(is_process_alive(pid));
    }
}

TEST(IsProcessAlive, UnreapedZombieCountsAsAlive) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Wait until the child has ended but leave it unreaped.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(child)));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(child)));
}

}  // namespace
}  // namespace qov
