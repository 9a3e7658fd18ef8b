// Files the tool writes into a perch or the owlery, where someone else has
// planted a link, a hard link or a FIFO under the file's name: nothing outside
// the home may be created, truncated or written through it, and no write may
// wait on a FIFO.

#include "owl/route.h"
#include "owl/stop.h"

#include "support/perch_records.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace qov {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

enum class Plant { SymbolicLink, DanglingLink, HardLink, Fifo };

class MarkerLinks : public ::testing::TestWithParam<Plant> {
protected:
    // Puts the planted entry at `name`, aimed at the file outside the home.
    void plant(const fs::path& name) {
        switch (GetParam()) {
            case Plant::SymbolicLink: fs::create_symlink(outside_, name); break;
            case Plant::DanglingLink: fs::create_symlink(home_.root() / "not-yet", name); break;
            case Plant::HardLink: fs::create_hard_link(outside_, name); break;
            case Plant::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
        }
    }

    void expect_outside_untouched() {
        EXPECT_EQ(read_text(outside_), "precious");
        EXPECT_FALSE(fs::exists(fs::symlink_status(home_.root() / "not-yet")));
    }

    testing::TempHome home_;
    fs::path outside_ = [this] {
        write_text(home_.root() / "outside.txt", "precious");
        return home_.root() / "outside.txt";
    }();
};

TEST_P(MarkerLinks, HasMessagesMarkerIsMadeInThePerchItself) {
    fs::create_directories(home_.perch("sleeper"));
    plant(home_.perch("sleeper") / ".has-messages");
    const auto outcome = send_result(home_.layout(), "sleeper", "me", "hello");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    expect_outside_untouched();
    // The planted entry gave way to the marker.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home_.perch("sleeper") / ".has-messages")));
    EXPECT_EQ(read_text(home_.perch("sleeper") / ".has-messages"), "");
}

TEST_P(MarkerLinks, PoisonMarkerIsNeverWrittenThroughThePlant) {
    testing::write_info(home_.perch("agent"), "listener", "\"no pid\"");
    plant(home_.perch("agent") / "poison");
    ASSERT_TRUE(stop_result(home_.layout(), "agent", false));
    expect_outside_untouched();
}

TEST_P(MarkerLinks, SessionCacheTemporaryIsNeverWrittenThroughThePlant) {
    // The temporary's name is predictable: the process and the thread.
    write_text(home_.owlery() / ".session-cache", "s1\ta\ns2\tb\n");
    fs::path temporary = home_.owlery() / ".session-cache";
    temporary += ".tmp." + std::to_string(::getpid()) + "." +
                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    plant(temporary);
    ASSERT_TRUE(stop_result(home_.layout(), "a", false));
    expect_outside_untouched();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home_.owlery() / ".session-cache")));
    EXPECT_EQ(read_text(home_.owlery() / ".session-cache"), "s2\tb\n");
}

INSTANTIATE_TEST_SUITE_P(Plants, MarkerLinks,
                         ::testing::Values(Plant::SymbolicLink, Plant::DanglingLink, Plant::HardLink, Plant::Fifo),
                         [](const ::testing::TestParamInfo<Plant>& tested) {
                             switch (tested.param) {
                                 case Plant::SymbolicLink: return std::string("SymbolicLink");
                                 case Plant::DanglingLink: return std::string("DanglingLink");
                                 case Plant::HardLink: return std::string("HardLink");
                                 case Plant::Fifo: return std::string("Fifo");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace qov
