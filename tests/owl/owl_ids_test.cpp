// Ids that would put a perch where the owlery keeps its own files, or carry
// control characters into every listing, are no owl's; a directory left at
// such a name by an older version is found and removed by the doctor.

#include "common/home.h"
#include "common/registry.h"
#include "owl/doctor.h"
#include "owl/whoami.h"

#include "platform/processes.h"
#include "support/file_names.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;

TEST(OwlIds, TheOwlerysOwnNamesAndControlCharactersAreRefused) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"reviewer", true},
        {"registry", true},
        {"a.registry", true},
        {"x.session-cache", true},
        {"caf\xC3\xA9", true},
        {".hidden", true},
        {".registry", false},
        {".registry-wal", false},
        {".registry-shm", false},
        {".registry-journal", false},
        {".registry-mj0A", false},
        {".session-cache", false},
        {".session-cache.tmp.1.2", false},
        {"a\tb", false},
        {"a\nb", false},
        {"\x1b[31mred", false},
        {"a\x7f", false},
        {"a/b", false},
        {"..", false},
    };
    for (const auto& [id, accepted] : cases) {
        EXPECT_EQ(is_owl_id(id), accepted) << id;
        testing::TempHome home;
        EXPECT_EQ(whoami_result(home.layout(), id).has_value(), accepted) << id;
    }
}

TEST(OwlIds, TheDoctorFindsAndRemovesWhatBlocksTheRegistry) {
    testing::TempHome home;
    const Layout layout = home.layout();
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere / "inside");
    for (const char* name : {".registry-wal", ".registry-shm/deep", ".registry-journal"}) {
        fs::create_directories(home.owlery() / name);
    }
    const ListenerRow row{"bird", "127.0.0.1:1", platform::current_process_id(), "2026-01-01T00:00:00Z"};
    ASSERT_FALSE(registry_insert_listener(layout, row));
    const bool links = testing::byte_string_paths;
    if (links) {
        fs::remove(home.owlery() / ".registry");
        fs::create_directory_symlink(elsewhere, home.owlery() / ".registry");
    }

    const auto found = check_registry(layout, false);
    ASSERT_TRUE(found);
    std::vector<std::string> names;
    for (const auto& check : *found) {
        if (check.name.starts_with("registry:")) {
            EXPECT_EQ(check.status, CheckStatus::Fail) << check.name;
            names.push_back(check.name);
        }
    }
    EXPECT_EQ(names.size(), links ? 4u : 3u);

    ASSERT_TRUE(check_registry(layout, true));
    EXPECT_TRUE(fs::exists(elsewhere / "inside"));
    EXPECT_TRUE(registry_insert_listener(layout, row));
    EXPECT_EQ(registry_pid(layout, "bird"), platform::current_process_id());
}

}  // namespace
}  // namespace qov
