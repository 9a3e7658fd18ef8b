// The POSIX home chain after QOV_HOME (XDG_DATA_HOME, then HOME), and
// symbolic links, which need no privilege here.

#include "common/home.h"
#include "common/layout.h"

#include "home_expectations.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;

using qov::testing::expect_failure;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_text;

// QOV_HOME unset or unusable, the fallback variables under the test's control.
class DefaultHome : public ::testing::Test {
protected:
    // Must stay the first member: user_home below calls temp.root() in its initialiser, and
    // members are initialised in declaration order. It also puts QOV_HOME in the environment, so
    // the override that unsets the variable has to come after it.
    TempHomeInEnvironment temp;
    ScopedEnvironment qov_home{"QOV_HOME", std::nullopt};
    ScopedEnvironment xdg{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment user_home{"HOME", (temp.root() / "user").string()};
};

// XDG_DATA_HOME is set to a usable absolute path too, so the result proves precedence and not just
// that QOV_HOME works.
TEST_F(DefaultHome, UsableQovHomeTakesFirstPlace) {
    ScopedEnvironment set("QOV_HOME", temp.home().string());
    ScopedEnvironment xdg_set("XDG_DATA_HOME", (temp.root() / "xdg").string());
    EXPECT_EQ(home_dir(), temp.home());
}

// HOME keeps the fixture's value, root/user, in each case, so a result below user/.local/share
// shows that XDG_DATA_HOME was passed over. For example, "relative/xdg" is not absolute and yields
// root/user/.local/share/qov.
TEST_F(DefaultHome, FallbackChain) {
    struct Case {
        std::string name;
        std::optional<std::string> qov_home;
        std::optional<std::string> xdg;
        fs::path expected;
    };
    const auto root = temp.root();
    const std::vector<Case> cases = {
        {"QOV_HOME unset, XDG_DATA_HOME absolute", std::nullopt, (root / "xdg").string(), root / "xdg" / "qov"},
        {"QOV_HOME empty counts as unset", std::string(), (root / "xdg").string(), root / "xdg" / "qov"},
        {"XDG_DATA_HOME relative is ignored", std::nullopt, std::string("relative/xdg"),
         root / "user" / ".local" / "share" / "qov"},
        {"XDG_DATA_HOME empty is ignored", std::nullopt, std::string(), root / "user" / ".local" / "share" / "qov"},
        {"XDG_DATA_HOME unset", std::nullopt, std::nullopt, root / "user" / ".local" / "share" / "qov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both overrides live inside the loop body, so each case sets the two variables afresh;
        // nullopt unsets one, which is not the same input as an empty string.
        ScopedEnvironment set_qov("QOV_HOME", c.qov_home);
        ScopedEnvironment set_xdg("XDG_DATA_HOME", c.xdg);
        const auto home = home_dir();
        ASSERT_TRUE(home.has_value()) << home.error().text();
        EXPECT_EQ(*home, c.expected);
        // home_dir must create the directory with its missing parents. The first case makes
        // xdg/qov and the third makes user/.local/share/qov; the other cases find theirs already
        // there.
        EXPECT_TRUE(fs::is_directory(c.expected));
        const auto owlery = owlery_dir();
        ASSERT_TRUE(owlery.has_value());
        EXPECT_EQ(*owlery, c.expected / "owlery");
    }
}

TEST_F(DefaultHome, QovHomeThatIsNotUtf8IsTheHomeVerbatim) {
    // A path is bytes here: falling back to another home would let `stop --all`
    // stop owls of a home nobody named.
    const std::string bytes = (temp.root() / "home-\xFF\xFE").string();
    ScopedEnvironment set("QOV_HOME", bytes);
    ScopedEnvironment xdg_set("XDG_DATA_HOME", (temp.root() / "xdg").string());
    EXPECT_EQ(home_dir(), fs::path(bytes));
    // Layout::resolve_home must reach the same bytes as home_dir, or two parts of the program
    // would work in different homes.
    const auto resolved = Layout::resolve_home();
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_EQ(*resolved, fs::path(bytes));
    EXPECT_TRUE(fs::is_directory(fs::path(bytes)));
    // A usable XDG_DATA_HOME was on offer; its absence on disk shows that the chain never moved on
    // to it.
    EXPECT_FALSE(fs::exists(temp.root() / "xdg"));
}

TEST_F(DefaultHome, NeitherVariableUsableFails) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
        ScopedEnvironment set_home("HOME", value);
        ScopedEnvironment set_xdg("XDG_DATA_HOME", "relative");
        // A relative XDG_DATA_HOME counts as unusable, so HOME decides. The functions below pass
        // the home's failure on unchanged, without a prefix of their own.
        expect_failure(home_dir(), "XDG_DATA_HOME or HOME must be set");
        expect_failure(owlery_dir(), "XDG_DATA_HOME or HOME must be set");
        expect_failure(perch_dir("owl-a"), "XDG_DATA_HOME or HOME must be set");
    }
}

// The value is absolute, so the chain accepts it, and then "qov" cannot be created below a regular
// file. HOME is still usable here, but a failed creation is an error and not a reason to try the
// next variable.
TEST_F(DefaultHome, FallbackHomeThatCannotBeCreatedFails) {
    write_text(temp.root() / "file", "x");
    ScopedEnvironment set_xdg("XDG_DATA_HOME", (temp.root() / "file").string());
    expect_failure(home_dir(), "Failed to create qov home directory");
}

TEST(PathExists, FollowsLinks) {
    TempHomeInEnvironment temp;
    fs::create_directories(temp.root() / "target");
    fs::create_directory_symlink(temp.root() / "target", temp.root() / "good");
    // Creating a link does not require its target to exist. The link itself is there, so only a
    // check that follows it reports false.
    fs::create_directory_symlink(temp.root() / "missing", temp.root() / "dangling");
    EXPECT_TRUE(path_exists(temp.root() / "good"));
    EXPECT_FALSE(path_exists(temp.root() / "dangling"));
    EXPECT_FALSE(path_exists(temp.root() / "nothing"));
}

}  // namespace
}  // namespace qov
