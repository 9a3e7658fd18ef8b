// A link planted at a spool's, the registry's or the bridge's outbox's name,
// or at one of their companions' names, never lets a database or journal be
// made at its target: the link gives way, as a link at a marker's name does.

#include "common/registry.h"
#include "common/spool.h"
#include "owl/bridge/outbox.h"

#include "platform/processes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;

TEST(DatabaseLinks, ALinkAtADatabaseNameGivesWay) {
    enum class Store { spool, registry, outbox };
    // One planted link: where it goes, and which store is then used so that it meets the link.
    struct Case {
        std::string name;  // below the home
        Store store;
    };
    // Each of the three stores is tried with a link at its main file and at its -wal, -shm and
    // -journal companions, one link at a time.
    const std::vector<Case> cases{{"owlery/v/spool.db", Store::spool},
                                  {"owlery/v/spool.db-wal", Store::spool},
                                  {"owlery/v/spool.db-shm", Store::spool},
                                  {"owlery/v/spool.db-journal", Store::spool},
                                  {"owlery/.registry", Store::registry},
                                  {"owlery/.registry-wal", Store::registry},
                                  {"owlery/.registry-shm", Store::registry},
                                  {"owlery/.registry-journal", Store::registry},
                                  {"bridge.db", Store::outbox},
                                  {"bridge.db-wal", Store::outbox},
                                  {"bridge.db-shm", Store::outbox},
                                  {"bridge.db-journal", Store::outbox}};
    for (const auto& c : cases) {
        // A new home for each row, so no database from an earlier row can hide what this link
        // does.
        testing::TempHome home;
        // Also creates the owlery and the home above the perch; a link can only be planted in a
        // directory that exists.
        fs::create_directories(home.perch("v"));
        const fs::path target = home.root() / "target";
        // The target does not exist, so the link dangles. A store that created its file through
        // the link would make the target appear, which is what the checks below look for.
        fs::create_symlink(target, home.home() / c.name);

        // Each branch writes one entry and reads it back, so refusing to work because of the link
        // would fail the test as well.
        if (c.store == Store::spool) {
            ASSERT_TRUE(enqueue_message(home.layout(), "v", "u", "kept in the home")) << c.name;
            const auto waiting = pending_count(home.layout(), "v");
            ASSERT_TRUE(waiting) << c.name;
            EXPECT_EQ(*waiting, 1) << c.name;
        } else if (c.store == Store::registry) {
            const ListenerRow row{"bird", "127.0.0.1:1", platform::current_process_id(), "2026-01-01T00:00:00Z"};
            ASSERT_TRUE(registry_insert_listener(home.layout(), row)) << c.name;
            EXPECT_EQ(registry_pid(home.layout(), "bird"), platform::current_process_id()) << c.name;
        } else {
            auto outbox = Outbox::open(home.layout());
            ASSERT_TRUE(outbox) << c.name << ": " << outbox.error().text();
            ASSERT_TRUE(outbox->add({"bob", "desk"}, "u", "kept in the home")) << c.name;
            const auto waiting = outbox->waiting(10);
            ASSERT_TRUE(waiting) << c.name;
            EXPECT_EQ(waiting->size(), 1u) << c.name;
        }
        // symlink_status does not follow links, so anything at all left at the target's name
        // counts, even another dangling link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
        // A database opened through the link could have its companions named after the target, so
        // those names must be free too.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + suffix))) << c.name << suffix;
        }
        // A companion file may be gone by now or be a regular file; both are fine, as long as the
        // link itself is not there.
        EXPECT_FALSE(fs::is_symlink(home.home() / c.name)) << c.name;
    }
}

// The counterpart to the test above: a link at the perch directory is followed, while one at a
// database's own name gives way.
TEST(DatabaseLinks, ASpoolInALinkedPerchIsUsable) {
    // A perch linked into the owlery is a perch like any other.
    testing::TempHome home;
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(home.owlery());
    fs::create_directory_symlink(elsewhere, home.perch("v"));
    ASSERT_TRUE(enqueue_message(home.layout(), "v", "u", "hello"));
    const auto waiting = pending_count(home.layout(), "v");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting, 1);
    // The spool must land in the directory the link points to, which shows that the link was used
    // and not replaced by a new directory.
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "spool.db"));
}

}  // namespace
}  // namespace qov
