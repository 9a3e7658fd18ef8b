// `owl listen` as a real process on every platform: it comes online, takes
// messages off real TCP connections into a real spool, refuses a second
// listener, survives hostile peers and crowds, works detached, ends with its
// parent, and leaves a perch a killed listener can be replaced on.

#include "owl_listen_fixture.h"

#include "common/perch_info.h"
#include "common/registry.h"
#include "common/spool.h"
#include "owl/frame_acknowledgement.h"
#include "support/processes.h"
#include "support/tcp_listener.h"

#include <atomic>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace qov::testing::listen;
using OwlListen = OwlListenTest;

// True when the listener closed the connection (end of stream or reset)
// within the limit.
bool closed_by_peer(qov::platform::TcpConnection& connection, std::chrono::milliseconds limit) {
    const qov::platform::TcpConnection* sockets[] = {&connection};
    std::vector<bool> readable;
    if (!qov::platform::wait_readable(sockets, readable, limit) || !readable[0]) return false;
    char byte;
    const auto got = qov::platform::read_available(connection, {&byte, 1});
    return !got || *got == 0;
}

TEST_F(OwlListen, ComesOnlineAndStoresAndPrintsWhatIsSentToIt) {
    ListeningOwl listener({"bird"});
    const auto online = start(listener);
    EXPECT_EQ(online["owl_id"], "bird");
    EXPECT_EQ(online["pid"], listener.pid());
    const std::string address = online["address"];
    EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;

    // Findable and reachable: marker, registry row, record.
    EXPECT_TRUE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_EQ(qov::registry_address("bird", home.owlery()), address);
    EXPECT_EQ(qov::registry_pid("bird", home.owlery()), listener.pid());
    const auto info = qov::read_info(home.perch("bird"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->owl_id, "bird");
    EXPECT_EQ(info->mode, "listen");
    EXPECT_EQ(info->state, qov::OwlState::Listener);
    EXPECT_EQ(std::get<std::uint32_t>(info->pid), listener.pid());
    EXPECT_EQ(info->parent_pid, qov::platform::current_process_id());
    EXPECT_FALSE(info->parent_id);
    EXPECT_EQ(info->started.size(), 20u) << info->started;
    EXPECT_EQ(info->session_id.size(), 32u);
    const auto listed = owl({"list"});
    EXPECT_NE(listed.out.find(R"({"id":"bird","pending":0,"state":"listener","online":true)"), std::string::npos)
        << listed.out;

    const auto sent = owl({"send", "bird", "  hello\nthere  ", "--from", "alice"});
    EXPECT_EQ(sent.out, R"({"target":"bird","status":"sent","queued":false})"
                        "\n");
    const auto message = parse(listener.next_line());
    EXPECT_EQ(message["id"], 1);
    EXPECT_EQ(message["from"], "alice");
    EXPECT_EQ(message["body"], "hello\nthere");
    EXPECT_TRUE(message["created_at"].is_number_integer());
    EXPECT_EQ(spooled("bird"), 1);
    EXPECT_TRUE(fs::exists(home.perch("bird") / ".has-messages"));
    EXPECT_EQ(listener.errors(), "");
}

// The answer comes after the commit, one line per frame in the frames'
// order, on the connection that carried them; the record says so.
TEST_F(OwlListen, AcknowledgesEveryFrameOnceStoredOnItsOwnConnection) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    const auto record = qov::read_acknowledging_listener(home.perch("bird"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, listener.pid());
    EXPECT_TRUE(record->takes_message_keys);

    auto first = connect_to(address);
    auto second = connect_to(address);
    ASSERT_TRUE(qov::platform::write_all(
        first, framed(qov::message_frame_text("alice", "one")) + framed(qov::message_frame_text("alice", "two"))));
    ASSERT_TRUE(qov::platform::write_all(second, framed(qov::message_frame_text("bob", "three"))));
    std::vector<std::int64_t> first_ids;
    for (int i = 0; i < 2; ++i) {
        const auto id = qov::read_acknowledgement(first, 10s);
        ASSERT_TRUE(id) << id.error().text();
        first_ids.push_back(*id);
    }
    const auto third = qov::read_acknowledgement(second, 10s);
    ASSERT_TRUE(third) << third.error().text();
    // Each id is the row that holds the frame's message.
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {first_ids[0], "one"}, {first_ids[1], "two"}, {*third, "three"}};
    for (const auto& [id, body] : expected) {
        EXPECT_EQ(qov::testing::SqliteFile(home.perch("bird") / "spool.db")
                      .text("SELECT body FROM messages WHERE id = " + std::to_string(id)),
                  body);
    }
    EXPECT_LT(first_ids[0], first_ids[1]);
    EXPECT_EQ(listener.errors(), "");
}

// A frame the listener will not store is never acknowledged: its sender
// stores the message itself and says queued.
TEST_F(OwlListen, AFrameOverTheLimitIsQueuedByItsSenderNotLost) {
    ListeningOwl listener({"bird", "--max-frame", "10"});
    start(listener);
    const auto sent = owl({"send", "bird", "a message longer than the listener takes", "--from", "alice"});
    EXPECT_EQ(sent.out, R"({"target":"bird","status":"queued","queued":true})"
                        "\n");
    EXPECT_EQ(spooled("bird"), 1);
    EXPECT_NE(listener.errors(1s).find("longer than the limit of 10 bytes"), std::string::npos);
}

TEST_F(OwlListen, AFrameMustArriveWholeWithinItsLimitHoweverItTrickles) {
    ListeningOwl listener({"bird", "--progress-limit-ms", "1000"});
    const std::string address = start(listener)["address"];
    auto trickling = connect_to(address);
    const std::string frame = framed(qov::message_frame_text("slow", "one byte at a time"));
    bool closed = false;
    // A byte every 200 ms is progress enough, but the frame takes 5 s.
    for (std::size_t i = 0; i < frame.size() && !closed; ++i) {
        if (!qov::platform::write_all(trickling, std::string_view(frame).substr(i, 1))) break;
        closed = closed_by_peer(trickling, 200ms);
    }
    EXPECT_TRUE(closed || closed_by_peer(trickling, 30s));
    EXPECT_NE(listener.errors(300ms).find("did not arrive whole within"), std::string::npos);
    EXPECT_EQ(spooled("bird"), 0);
}

// Peers that each hold a place with a frame that never ends: the slowest
// frame makes room for a real sender. The frame limit here outlasts the
// sender's wait for its acknowledgement, so a sender that got a place only
// when a frame ran out of time would have stored the message itself and said
// queued.
TEST_F(OwlListen, TricklingPeersKeepNoRealSenderWaiting) {
    ListeningOwl listener({"bird", "--progress-limit-ms", "600000"});
    const std::string address = start(listener)["address"];
    std::vector<qov::platform::TcpConnection> tricklers;
    for (int i = 0; i < 64; ++i) {
        tricklers.push_back(connect_to(address));
        ASSERT_TRUE(qov::platform::write_all(tricklers.back(), framed(std::string(100, 'x')).substr(0, 5)));
    }
    std::this_thread::sleep_for(200ms);
    const auto sent = owl({"send", "bird", "past the tricklers"});
    EXPECT_EQ(sent.out, R"({"target":"bird","status":"sent","queued":false})"
                        "\n");
    EXPECT_EQ(parse(listener.next_line(30s))["body"], "past the tricklers");
    EXPECT_NE(listener.errors(100ms).find("to make room"), std::string::npos);
}

TEST_F(OwlListen, ListensOnIpv6LoopbackWhenAsked) {
    ListeningOwl listener({"bird", "--address", "[::1]:0"});
    const std::string line = listener.next_line();
    if (line.empty()) GTEST_SKIP() << "no IPv6 loopback here: " << listener.errors(200ms);
    const std::string address = parse(line)["address"];
    EXPECT_TRUE(address.starts_with("[::1]:")) << address;
    EXPECT_EQ(qov::registry_address("bird", home.owlery()), address);
    owl({"send", "bird", "over IPv6"});
    EXPECT_EQ(parse(listener.next_line())["body"], "over IPv6");
}

TEST_F(OwlListen, ASecondListenerForTheSameOwlIsRefused) {
    ListeningOwl listener({"bird"});
    start(listener);
    const auto second = owl({"listen", "bird"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "error: owl bird is already online (pid " + std::to_string(listener.pid()) + ")\n");
    EXPECT_EQ(qov::registry_pid("bird", home.owlery()), listener.pid());
}

TEST_F(OwlListen, OfTwoListenersStartedTogetherExactlyOneComesOnline) {
    ListeningOwl first({"bird"});
    ListeningOwl second({"bird"});
    const int first_status = first.wait_for_exit(10s);
    const int second_status = second.wait_for_exit(first_status == -1 ? 10s : 1s);
    ASSERT_NE(first_status == -1, second_status == -1) << first.errors() << second.errors();
    ListeningOwl& online = first_status == -1 ? first : second;
    ListeningOwl& refused = first_status == -1 ? second : first;
    EXPECT_EQ(first_status == -1 ? second_status : first_status, 1);
    EXPECT_EQ(refused.next_line(1s), "");
    EXPECT_TRUE(refused.errors().starts_with("error: owl bird is already online")) << refused.errors();
    EXPECT_EQ(parse(online.next_line(15s))["pid"], online.pid());
    EXPECT_EQ(qov::read_pid(home.perch("bird")), online.pid());
}

TEST_F(OwlListen, DeletingReadyLetsNoSecondListenerTakeOver) {
    ListeningOwl listener({"bird"});
    start(listener);
    fs::remove(home.perch("bird") / "ready");
    const auto second = owl({"listen", "bird"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "error: owl bird is already online (pid " + std::to_string(listener.pid()) + ")\n");
    EXPECT_EQ(qov::read_pid(home.perch("bird")), listener.pid());
    EXPECT_EQ(qov::registry_pid("bird", home.owlery()), listener.pid());
}

TEST_F(OwlListen, InvalidIdsAndOptionsAreUsageErrors) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"listen"},
                                                      {"listen", "a/b"},
                                                      {"listen", ".."},
                                                      {"listen", "a:b"},
                                                      {"listen", ".registry"},
                                                      {"listen", ".registry-wal"},
                                                      {"listen", ".registry-shm"},
                                                      {"listen", ".registry-journal"},
                                                      {"listen", ".session-cache"},
                                                      {"listen", "a\x01b"},
                                                      {"listen", "bird\n"},
                                                      {"listen", "a\x7f"},
                                                      {"listen", "bird", "--address", "localhost:0"},
                                                      {"listen", "bird", "--max-frame", "0"},
                                                      {"listen", "bird", "--max-frame", "2147483648"}}) {
        const auto run = owl(arguments);
        EXPECT_EQ(run.status, 2) << arguments.back() << run.err;
        EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
    }
    EXPECT_FALSE(fs::exists(home.owlery()));
}

TEST_F(OwlListen, AnAddressInUseFailsAndLeavesThePerchAlone) {
    qov::testing::TcpListener taken;
    const auto run = owl({"listen", "bird", "--address", taken.address()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("error: cannot listen on " + taken.address() + ": ")) << run.err;
    EXPECT_FALSE(fs::exists(home.perch("bird")));
}

TEST_F(OwlListen, EndsWhenItsParentIsGone) {
    auto parent = std::make_unique<qov::testing::ChildProcess>();
    ListeningOwl listener({"bird", "--parent", std::to_string(parent->pid())});
    start(listener);
    EXPECT_EQ(qov::read_info(home.perch("bird"))->parent_pid, parent->pid());
    EXPECT_EQ(listener.wait_for_exit(300ms), -1);
    parent.reset();
    EXPECT_EQ(listener.wait_for_exit(30s), 0) << listener.errors();
    EXPECT_FALSE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
}

TEST_F(OwlListen, HostilePeersAreClosedAndNothingOfThemIsStored) {
    ListeningOwl listener({"bird", "--max-frame", "1000", "--progress-limit-ms", "500"});
    const std::string address = start(listener)["address"];
    struct Case {
        std::string name, bytes, complaint;
    };
    const std::vector<Case> cases{
        {"largest frame length", "\x7f\xff\xff\xff"s, "longer than the limit of 1000 bytes"},
        {"largest key length", "\xff\xff\xff\xff"s, "a message key of 2147483647 bytes is not 1 to 64"},
        {"one above the limit", framed(std::string(1001, 'a')).substr(0, 100), "1001 bytes"},
        {"not UTF-8", framed("caf\xe9\n"), "not valid UTF-8"},
        {"stalls mid-frame", framed("a whole frame never comes\n").substr(0, 10), "no progress"},
        {"closes mid-frame", framed("cut off\n").substr(0, 6), "in the middle of a frame"},
    };
    for (const auto& c : cases) {
        auto connection = connect_to(address);
        ASSERT_TRUE(qov::platform::write_all(connection, c.bytes)) << c.name;
        if (c.name == "closes mid-frame") connection = qov::platform::TcpConnection();
        else EXPECT_TRUE(closed_by_peer(connection, 30s)) << c.name;
        const std::string errors = listener.errors(300ms);
        EXPECT_NE(errors.find(c.complaint), std::string::npos) << c.name << ": " << errors;
    }
    EXPECT_EQ(spooled("bird"), 0);

    // Taken by the listener, not stored by its sender.
    EXPECT_EQ(owl({"send", "bird", "still here"}).out, R"({"target":"bird","status":"sent","queued":false})"
                                                       "\n");
    EXPECT_EQ(parse(listener.next_line(30s))["body"], "still here");
}

TEST_F(OwlListen, DetachedListenerWorksInTheBackgroundAndEndsWithItsParent) {
    auto parent = std::make_unique<qov::testing::ChildProcess>();
    // The run ends when the output pipes close: the background listener, which
    // lives on until its parent ends, must hold none of them.
    const auto run = owl({"listen", "bird", "--detach", "--parent", std::to_string(parent->pid())});
    EXPECT_TRUE(run.outputs_ended);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto online = parse(run.out);
    const std::uint32_t pid = online["pid"];
    EXPECT_EQ(online["owl_id"], "bird");
    EXPECT_EQ(online["address"], qov::registry_address("bird", home.owlery()));
    EXPECT_NE(pid, qov::platform::current_process_id());
    EXPECT_TRUE(qov::platform::process_exists(pid));
    EXPECT_EQ(qov::read_pid(home.perch("bird")), pid);
    EXPECT_EQ(qov::read_info(home.perch("bird"))->parent_pid, parent->pid());

    EXPECT_EQ(owl({"send", "bird", "to the background"}).status, 0);
    EXPECT_EQ(spooled_soon("bird", 1), 1);

    const auto refused = owl({"listen", "bird", "--detach"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: owl bird is already online (pid " + std::to_string(pid) + ")\n");

    // The marker goes before the row: wait for the listener's own end.
    parent.reset();
    EXPECT_TRUE(ends_within(pid, 30s));
    EXPECT_FALSE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
}

TEST_F(OwlListen, AKilledListenerLeavesItsRowWhichSendRemovesAndARestartTakesOver) {
    std::string address;
    {
        ListeningOwl listener({"bird"});
        address = start(listener)["address"];
        listener.end_abruptly();
        ASSERT_NE(listener.wait_for_exit(30s), 0);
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

// The crowd stays connected and silent for longer than the sender waits for
// its acknowledgement: only making room lets the sender in, and a sender kept
// out would have stored the message itself and said queued.
TEST_F(OwlListen, ACrowdOfIdleConnectionsKeepsNoSenderOut) {
    ListeningOwl listener({"bird", "--progress-limit-ms", "600000"});
    const std::string address = start(listener)["address"];
    std::vector<qov::platform::TcpConnection> crowd;
    for (int i = 0; i < 100; ++i) crowd.push_back(connect_to(address));
    std::this_thread::sleep_for(200ms);

    const auto sent = owl({"send", "bird", "through the crowd"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, R"({"target":"bird","status":"sent","queued":false})"
                        "\n");
    EXPECT_EQ(parse(listener.next_line(30s))["body"], "through the crowd");
    EXPECT_EQ(spooled("bird"), 1);
    EXPECT_NE(listener.errors(100ms).find("to make room"), std::string::npos);
}

// The listener reads on while a store is under way, so a crowd can come while
// a sender's frame waits to be stored. That sender's place is not taken to
// make room: it would store its message by the spool road, and the listener's
// store would put it in a second time.
TEST_F(OwlListen, ASenderWhoseFrameWaitsToBeStoredKeepsItsPlaceInACrowd) {
    ListeningOwl listener({"bird"});
    const std::string address = start(listener)["address"];
    auto holder = std::make_unique<qov::testing::SqliteFile>(home.perch("bird") / "spool.db");
    holder->execute("BEGIN EXCLUSIVE");
    qov::testing::RunningProgram sender({owl_path(), "send", "bird", "kept its place"});
    std::this_thread::sleep_for(500ms);  // its frame is read, its store waits for the lock
    std::vector<qov::platform::TcpConnection> crowd;
    for (int i = 0; i < 100; ++i) crowd.push_back(connect_to(address));
    std::this_thread::sleep_for(500ms);
    holder.reset();

    EXPECT_EQ(parse(sender.next_line(30s))["status"], "sent");
    EXPECT_EQ(sender.wait_for_exit(10s), 0);
    EXPECT_EQ(parse(listener.next_line(10s))["body"], "kept its place");
    EXPECT_NE(listener.errors(100ms).find("to make room"), std::string::npos);
    EXPECT_EQ(spooled("bird"), 1);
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
                if (!connection || !qov::write_message_frame(*connection, "s" + std::to_string(t),
                                                             "message " + std::to_string(i), 10s)) {
                    ++failed;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    // Drain the output so far, so the pipe never fills.
    while (!listener.next_line(200ms).empty()) {}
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
            ASSERT_TRUE(qov::enqueue_message(home.layout(), "bird", "slow", body));
        }
        connections[i] = qov::platform::TcpConnection();
    }
    EXPECT_EQ(spooled_soon("bird", senders), senders) << fell_back << " took the spool road";
}

}  // namespace
