// `owl listen` cases only POSIX can run: the stop signals, and a detached
// start from a shell that then exits. The cases both platforms run are in
// owl_listen_test.cpp.

#include "owl_listen_fixture.h"

#include "common/perch_info.h"
#include "common/registry.h"

#include <signal.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qov::testing::listen;
using OwlListen = OwlListenTest;

TEST_F(OwlListen, EndsOnEachStopSignalStoringEveryFrameAlreadyWritten) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string id = "bird" + std::to_string(number);
        ListeningOwl listener({id});
        const std::string address = start(listener)["address"];
        // Frames written on connections still open when the signal comes.
        std::vector<qov::platform::TcpConnection> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(connect_to(address));
            const auto frame = framed(qov::message_frame_text("alice", "frame " + std::to_string(i)));
            ASSERT_TRUE(qov::platform::write_all(open.back(), frame));
        }
        ::kill(static_cast<pid_t>(listener.pid()), number);
        EXPECT_EQ(listener.wait_for_exit(5s), 0) << number << listener.errors();
        EXPECT_EQ(spooled(id), 3) << number;
        EXPECT_FALSE(fs::exists(home.perch(id) / "ready"));
        EXPECT_FALSE(qov::registry_address(id, home.owlery()));
        EXPECT_TRUE(qov::read_info(home.perch(id)));
    }
}

TEST_F(OwlListen, DetachedListenerReturnsAtOnceAndEndsWithItsParent) {
    // The parent by default is the process that ran `owl listen`: here a
    // shell that stays a moment and then exits.
    const auto started_at = std::chrono::steady_clock::now();
    const auto run = qov::testing::run_program({"/bin/sh", "-c", "\"$0\" listen bird --detach && sleep 1", owl_path()});
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 4s);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto online = parse(run.out.substr(0, run.out.find('\n')));
    const std::uint32_t pid = online["pid"];
    EXPECT_EQ(qov::read_pid(home.perch("bird")), pid);
    EXPECT_EQ(qov::registry_pid("bird", home.owlery()), pid);

    // The shell is gone: the listener follows within about a second.
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    while (qov::platform::process_exists(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(qov::platform::process_exists(pid));
    EXPECT_FALSE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
}

}  // namespace
