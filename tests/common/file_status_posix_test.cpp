// The file queries of platform/file_status.h on each kind of entry. Whether a
// link is followed is what the callers rely on: a perch linked into the
// owlery is a perch for stop, the doctor removes a link at the registry's
// name as a link, setup replaces the file a linked settings file leads to.
// A look that fails (a missing file, a dangling link) is never an answer.

#include "platform/file_status.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace qov::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileStatus, EachKindOfEntryIsSeenWithItsLinkFollowedOrNot) {
    TempHome home;
    const fs::path root = fs::canonical(home.root());
    fs::create_directories(root / "directory");
    write_text(root / "file", "content");
    fs::create_directory_symlink(root / "directory", root / "link_to_directory");
    fs::create_symlink(root / "file", root / "link_to_file");
    fs::create_symlink(root / "gone", root / "dangling_link");

    using kind = fs::file_type;
    const struct {
        const char* name;
        std::optional<fs::file_type> followed;  // file_type_of
        std::optional<fs::file_type> itself;    // entry_type_of
        bool directory;
        bool link;
        const char* resolves_to;  // canonical_path, under root; nullptr: nothing
    } entries[] = {
        {"file", kind::regular, kind::regular, false, false, "file"},
        {"directory", kind::directory, kind::directory, true, false, "directory"},
        {"link_to_directory", kind::directory, kind::symlink, true, true, "directory"},
        {"link_to_file", kind::regular, kind::symlink, false, true, "file"},
        {"dangling_link", std::nullopt, kind::symlink, false, true, nullptr},
        {"missing", std::nullopt, std::nullopt, false, false, nullptr},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const fs::path path = root / entry.name;
        EXPECT_EQ(platform::file_type_of(path), entry.followed);
        EXPECT_EQ(platform::entry_type_of(path), entry.itself);
        EXPECT_EQ(platform::is_directory(path), entry.directory);
        EXPECT_EQ(platform::is_link(path), entry.link);
        EXPECT_EQ(platform::last_write_time(path).has_value(), entry.followed.has_value());
        EXPECT_EQ(platform::file_permissions(path).has_value(), entry.followed.has_value());
        const auto resolved = platform::canonical_path(path);
        if (entry.resolves_to == nullptr) {
            EXPECT_FALSE(resolved.has_value());
        } else {
            EXPECT_EQ(resolved.value_or(fs::path()), root / entry.resolves_to);
        }
    }
}

// A settings file that setup rewrites keeps the mode it had.
TEST(FileStatus, PermissionsGivenAreThePermissionsRead) {
    TempHome home;
    const fs::path file = home.root() / "settings.json";
    write_text(file, "{}");
    constexpr auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    platform::set_file_permissions(file, mode);
    EXPECT_EQ(platform::file_permissions(file), mode);
}

}  // namespace
}  // namespace qov::testing
