// The listener's own registry row: written over a row left by a killed
// listener, and deleted only while it still names the listener's process.

#include "common/registry.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qov {
namespace {

TEST(RegistryListener, InsertsOrReplacesAndDeletesOnlyItsOwnRow) {
    testing::TempHome home;
    std::filesystem::create_directories(home.owlery());
    const Layout layout(home.home());

    ASSERT_TRUE(registry_insert_listener(layout, {"bird", "127.0.0.1:1000", 111, "2026-01-01T00:00:00Z"}));
    EXPECT_EQ(registry_address("bird", home.owlery()), "127.0.0.1:1000");
    ASSERT_TRUE(registry_insert_listener(layout, {"bird", "[::1]:2000", 222, "2026-01-02T00:00:00Z"}));
    EXPECT_EQ(registry_address("bird", home.owlery()), "[::1]:2000");
    EXPECT_EQ(registry_pid("bird", home.owlery()), 222u);

    // The listener it replaced ends later: the new row stays.
    ASSERT_TRUE(registry_remove_listener(layout, "bird", 111));
    EXPECT_EQ(registry_pid("bird", home.owlery()), 222u);
    ASSERT_TRUE(registry_remove_listener(layout, "bird", 222));
    EXPECT_FALSE(registry_pid("bird", home.owlery()));
    EXPECT_TRUE(registry_remove_listener(layout, "nobody", 1));
}

}  // namespace
}  // namespace qov
