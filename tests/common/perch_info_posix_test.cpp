// A FIFO in place of info.json: opening one for reading can block, which
// only POSIX file systems allow to happen.

#include "common/perch_info.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <future>

namespace qov {
namespace {

using qov::testing::TempHome;

TEST(ReadInfoPosix, FifoNamedInfoJsonYieldsNothingWithoutBlocking) {
    TempHome home;
    const auto perch = home.perch("owl-a");
    std::filesystem::create_directories(perch);
    const auto fifo = perch / "info.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return read_info(perch); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release the blocked reader so that the test can end, then fail.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        reading.wait();
        FAIL() << "read_info blocked on a FIFO";
    }
    EXPECT_FALSE(reading.get().has_value());
}

}  // namespace
}  // namespace qov
