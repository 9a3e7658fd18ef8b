// A link planted at a spool's or the registry's name, or at one of their
// companions' names, never lets a database or journal be made at its target:
// the link gives way, as a link at a marker's name does.

#include "common/registry.h"
#include "common/spool.h"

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
    struct Case {
        std::string name;  // below the owlery
        bool spool;
    };
    const std::vector<Case> cases{{"v/spool.db", true},         {"v/spool.db-wal", true},    {"v/spool.db-shm", true},
                                  {"v/spool.db-journal", true}, {".registry", false},        {".registry-wal", false},
                                  {".registry-shm", false},     {".registry-journal", false}};
    for (const auto& c : cases) {
        testing::TempHome home;
        fs::create_directories(home.perch("v"));
        const fs::path target = home.root() / "target";
        fs::create_symlink(target, home.owlery() / c.name);

        if (c.spool) {
            ASSERT_TRUE(enqueue_message(home.layout(), "v", "u", "kept in the home")) << c.name;
            const auto waiting = pending_count(home.layout(), "v");
            ASSERT_TRUE(waiting) << c.name;
            EXPECT_EQ(*waiting, 1) << c.name;
        } else {
            const ListenerRow row{"bird", "127.0.0.1:1", platform::current_process_id(), "2026-01-01T00:00:00Z"};
            ASSERT_TRUE(registry_insert_listener(home.layout(), row)) << c.name;
            EXPECT_EQ(registry_pid(home.layout(), "bird"), platform::current_process_id()) << c.name;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + suffix))) << c.name << suffix;
        }
        EXPECT_FALSE(fs::is_symlink(home.owlery() / c.name)) << c.name;
    }
}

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
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "spool.db"));
}

}  // namespace
}  // namespace qov
