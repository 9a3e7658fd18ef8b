// `owl listen` cases only POSIX can run: the stop signals, SIGKILL, and a
// detached start from a shell. The cases both platforms run are in
// owl_listen_test.cpp.

#include "owl_listen_fixture.h"

#include "common/perch_info.h"
#include "common/registry.h"
#include "common/spool.h"

#include <signal.h>

#include <atomic>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qov::testing::listen;
using OwlListen = OwlListenTest;

TEST_F(OwlListen, AKilledListenerLeavesItsRowWhichSendRemovesAndARestartTakesOver) {
    std::string address;
    {
        ListeningOwl listener({"bird"});
        address = start(listener)["address"];
        listener.end_abruptly();
        ASSERT_NE(listener.wait_for_exit(5s), 0);
    }
    EXPECT_TRUE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_EQ(qov::registry_address("bird", home.owlery()), address);

    // Its parent (this test) lives, so the perch still counts as online; the
    // message goes to the spool and the dead listener's row goes.
    const auto sent = owl({"send", "bird", "while down", "--from", "alice"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
    EXPECT_EQ(spooled("bird"), 1);

    ListeningOwl again({"bird"});
    const auto online = start(again);
    EXPECT_EQ(online["pid"], again.pid());
    EXPECT_EQ(qov::read_pid(home.perch("bird")), again.pid());
    owl({"send", "bird", "after the restart"});
    const auto message = parse(again.next_line());
    EXPECT_EQ(message["id"], 2);
    EXPECT_EQ(message["body"], "after the restart");
}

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

TEST_F(OwlListen, ACrowdOfIdleConnectionsKeepsNoSenderOut) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    std::vector<qov::platform::TcpConnection> crowd;
    for (int i = 0; i < 100; ++i) crowd.push_back(connect_to(address));
    std::this_thread::sleep_for(200ms);

    const auto sent_at = std::chrono::steady_clock::now();
    const auto sent = owl({"send", "bird", "through the crowd"});
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(parse(listener.next_line(3s))["body"], "through the crowd");
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 2s);
    EXPECT_EQ(spooled("bird"), 1);
    EXPECT_NE(listener.errors(100ms).find("to make room"), std::string::npos);
}

TEST_F(OwlListen, ABurstOfSendersLosesNothing) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    constexpr int senders = 8, each = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                auto connection = qov::platform::connect_tcp(*qov::platform::parse_socket_address(address), 2000ms);
                if (!connection ||
                    !qov::write_message_frame(*connection, "s" + std::to_string(t), "message " + std::to_string(i), 10s)) {
                    ++failed;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    // Drain the output so far, so the pipe never fills.
    while (!listener.next_line(200ms).empty()) {
    }
    EXPECT_EQ(spooled_soon("bird", senders * each), senders * each);
}

TEST_F(OwlListen, SendersThatConnectLongBeforeTheyWriteLoseNothing) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    // Far more connections than places, all open before any frame is
    // written: the listener must make room, and a sender whose connection it
    // closed sees its write fail and takes the spool road, as send does.
    constexpr int senders = 160;
    std::vector<qov::platform::TcpConnection> connections;
    for (int i = 0; i < senders; ++i) connections.push_back(connect_to(address));
    std::this_thread::sleep_for(300ms);
    int fell_back = 0;
    for (int i = 0; i < senders; ++i) {
        const std::string body = "message " + std::to_string(i);
        if (!qov::write_message_frame(connections[i], "slow", body, 10s)) {
            ++fell_back;
            ASSERT_TRUE(qov::enqueue_message("bird", "slow", body, home.owlery()));
        }
        connections[i] = qov::platform::TcpConnection();
    }
    EXPECT_EQ(spooled_soon("bird", senders), senders) << fell_back << " took the spool road";
}

TEST_F(OwlListen, DetachedListenerReturnsAtOnceAndEndsWithItsParent) {
    // The parent by default is the process that ran `owl listen`: here a
    // shell that stays a moment and then exits.
    const auto started_at = std::chrono::steady_clock::now();
    const auto run = qov::testing::run_program(
        {"/bin/sh", "-c", "\"$0\" listen bird --detach && sleep 1", owl_path()});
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
