// A send that meets another writer's lock waits for it, and must take the lock
// at the first moment it is free, however long it has waited already. Many
// writers on one spool hand the lock from one to the next within a few
// milliseconds; a waiter that, having waited a while, looked only every
// 100 ms (SQLite's own busy handler) would keep missing those moments and
// fail with "database is locked" while the others went on.

#include "common/spool.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LockWait, SendTakesTheLockInAShortGapAfterWaitingLong) {
    TempHome home;
    ASSERT_TRUE(enqueue_message(home.layout(), "owl", "from", "first").has_value());
    const fs::path spool = home.perch("owl") / "spool.db";

    // The other writer holds the lock for 400 ms, lets it go for 20 ms, and
    // takes it again until the send is over (at most 7 s, past the send's
    // 5 s budget).
    std::atomic<bool> send_over = false;
    std::promise<void> locked;
    std::thread other([&] {
        SqliteFile holder(spool);
        holder.execute("BEGIN IMMEDIATE");
        locked.set_value();
        std::this_thread::sleep_for(400ms);
        holder.execute("ROLLBACK");
        std::this_thread::sleep_for(20ms);
        holder.execute("BEGIN IMMEDIATE");
        const auto until = std::chrono::steady_clock::now() + 7s;
        while (!send_over && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        holder.execute("ROLLBACK");
    });
    locked.get_future().wait();

    const auto sent = enqueue_message(home.layout(), "owl", "from", "second");
    send_over = true;
    other.join();

    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    SqliteFile check(spool);
    EXPECT_EQ(check.integer("SELECT COUNT(*) FROM messages WHERE body = 'second'"), 1);
}

}  // namespace
}  // namespace qov::testing
