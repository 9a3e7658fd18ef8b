// `owl listen` on Windows ends on a console control event as on a stop signal.

#include "owl_listen_fixture.h"

#include "common/perch_info.h"
#include "common/registry.h"

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qov::testing::listen;
using OwlListen = OwlListenTest;

TEST_F(OwlListen, EndsOnAConsoleControlEventStoringEveryFrameAlreadyWritten) {
    // The event travels through a console the listener shares with this
    // process; without one (a run with redirected output), make one. It fails
    // harmlessly when this process already has one.
    const bool made = ::AllocConsole();
    const DWORD console_error = made ? 0 : ::GetLastError();
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    std::vector<qov::platform::TcpConnection> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(connect_to(address));
        const auto frame = framed(qov::message_frame_text("alice", "frame " + std::to_string(i)));
        ASSERT_TRUE(qov::platform::write_all(open.back(), frame));
    }
    if (!listener.request_stop()) {
        // Under Wine in a run without a terminal or display, AllocConsole is
        // refused (ERROR_ACCESS_DENIED) and GenerateConsoleCtrlEvent fails
        // with ERROR_INVALID_ACCESS: there is no console that delivers events.
        const DWORD event_error = ::GetLastError();
        GTEST_SKIP() << "no console control event can be delivered here: GenerateConsoleCtrlEvent failed with error "
                     << event_error << " (AllocConsole: error " << console_error << ")";
    }
    EXPECT_EQ(listener.wait_for_exit(30s), 0) << listener.errors();
    EXPECT_EQ(spooled("bird"), 3);
    EXPECT_FALSE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
    EXPECT_TRUE(qov::read_info(home.perch("bird")));
}

}  // namespace
