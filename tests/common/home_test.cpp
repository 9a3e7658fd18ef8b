/*
 * Checks how home_dir chooses and creates the home named by QOV_HOME, and how the owlery, status,
 * perch and ready paths are derived from it. TempHomeInEnvironment points QOV_HOME at a home
 * inside a temporary root, and a test that needs another value overrides it after that. A failure
 * to create the home surfaces through the functions built on it, so the tests compare message
 * prefixes to see which step failed. The last test covers is_plain_name, which uses no file
 * system.
 */
#include "common/home.h"

#include "home_expectations.h"
#include "platform/path_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;

using qov::testing::expect_failure;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_text;

TEST(HomeDir, QovHomeNestedMissingPathIsCreatedAndReturnedUnchanged) {
    TempHomeInEnvironment temp;
    // A trailing separator shows that the value is not normalised.
    const std::string value = platform::path_to_utf8(temp.root() / "a" / "b" / "c") + "/";
    ScopedEnvironment qov_home("QOV_HOME", value);
    const auto home = home_dir();
    ASSERT_TRUE(home.has_value()) << home.error().text();
    // Compares the exact text. Path equality goes element by element and would overlook a
    // difference such as a doubled separator.
    EXPECT_EQ(home->native(), platform::path_from_utf8(value).native());
    EXPECT_TRUE(fs::is_directory(temp.root() / "a" / "b" / "c"));
}

TEST(HomeDir, ExistingDirectoryIsLeftAlone) {
    TempHomeInEnvironment temp;
    write_text(temp.home() / "keep", "x");
    const auto home = home_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, temp.home());
    EXPECT_TRUE(fs::exists(temp.home() / "keep"));
}

// An existing path is returned without a check that it is a directory, so the error appears only
// when something must be created below it. perch_dir and ready_path go through the owlery and
// therefore report its message, not one of their own.
TEST(HomeDir, QovHomeNamingRegularFileIsReturnedButOwleryFails) {
    TempHomeInEnvironment temp;
    write_text(temp.home(), "not a directory");
    const auto home = home_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, temp.home());
    expect_failure(owlery_dir(), "Failed to create owlery directory");
    expect_failure(status_dir(), "Failed to create status directory");
    expect_failure(perch_dir("owl-a"), "Failed to create owlery directory");
    expect_failure(ready_path("owl-a"), "Failed to create owlery directory");
    EXPECT_TRUE(fs::is_regular_file(temp.home()));
}

TEST(HomeDir, QovHomeThatCannotBeCreatedFails) {
    // We may run as root, so permissions cannot block creation; a regular file
    // in the way of a parent can.
    TempHomeInEnvironment temp;
    write_text(temp.root() / "file", "x");
    ScopedEnvironment qov_home("QOV_HOME", (temp.root() / "file" / "home").string());
    // The prefix names QOV_HOME, unlike the one for a fallback home, so the user learns which
    // setting is at fault.
    expect_failure(home_dir(), "Failed to create QOV_HOME directory");
    expect_failure(owlery_dir(), "Failed to create QOV_HOME directory");
}

class Layout : public ::testing::Test {
protected:
    TempHomeInEnvironment temp;
};

TEST_F(Layout, PathsAreBuiltBelowTheHome) {
    EXPECT_EQ(owlery_dir(), temp.owlery());
    EXPECT_EQ(status_dir(), temp.home() / "status");
    EXPECT_EQ(perch_dir("owl-a"), temp.perch("owl-a"));
    EXPECT_EQ(ready_path("owl-a"), temp.perch("owl-a") / "ready");
    EXPECT_TRUE(fs::is_directory(temp.home() / "status"));
}

// Both calls return a path although neither perch exists: a caller may ask for a perch without
// bringing it into being.
TEST_F(Layout, PerchAndReadyPathCreateNothingBelowTheOwlery) {
    ASSERT_TRUE(perch_dir("owl-a").has_value());
    ASSERT_TRUE(ready_path("owl-b").has_value());
    EXPECT_TRUE(fs::is_directory(temp.owlery()));
    EXPECT_TRUE(fs::is_empty(temp.owlery()));
    // Only the owlery is made on demand; the status directory is not.
    EXPECT_FALSE(fs::exists(temp.home() / "status"));
}

TEST_F(Layout, OwleryIsCreatedOnceAndThenLeftAlone) {
    ASSERT_TRUE(owlery_dir().has_value());
    write_text(temp.owlery() / "owl-a" / "info.json", "{}");
    // A directory's time changes when an entry is added or removed directly in it, so it is read
    // only after the perch has been written.
    const auto before = fs::last_write_time(temp.owlery());
    const auto again = owlery_dir();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, temp.owlery());
    EXPECT_EQ(fs::last_write_time(temp.owlery()), before);
    EXPECT_TRUE(fs::exists(temp.owlery() / "owl-a" / "info.json"));
}

TEST_F(Layout, HomeRemovedBetweenCallsIsCreatedAgain) {
    // Nothing is cached: each call looks at the file system afresh.
    ASSERT_TRUE(owlery_dir().has_value());
    // Takes the home away together with the owlery, so the next call has to rebuild both levels.
    fs::remove_all(temp.home());
    ASSERT_TRUE(owlery_dir().has_value());
    EXPECT_TRUE(fs::is_directory(temp.owlery()));
}

// Separators of both kinds and the colon are refused on every platform, so "c:" fails on Linux
// too. Of the names made of dots, only "." and ".." are refused; "..." is an ordinary name.
TEST(IsPlainName, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"owl-a", true}, {".hidden", true}, {"...", true}, {"a b", true},   {"ünï", true},
        {"", false},     {".", false},      {"..", false}, {"a/b", false},  {"/", false},
        {"a\\b", false}, {"a:b", false},    {"c:", false}, {"owl/", false}, {"\\", false},
    };
    for (const auto& [id, plain] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(is_plain_name(id), plain);
    }
}

}  // namespace
}  // namespace qov
