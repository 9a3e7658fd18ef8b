// The owl's own commands under real processes: readers whose output fails,
// readers racing each other, a reader waiting for a sender, and a ring
// answered by a responder on 127.0.0.1.

#include "common/spool.h"
#include "support/perch_records.h"
#include "support/program_run.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qov::testing::ScopedEnvironment;
using qov::testing::SqliteFile;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_info;
using qov::testing::write_text;
using Finished = qov::testing::ProgramRun;

std::string owl_path() { return qov::testing::program_beside_tests("owl").string(); }

Finished owl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), owl_path());
    return qov::testing::run_program(arguments);
}

// The owl run by a shell, so that its standard output can be closed or sent
// somewhere that fails.
Finished owl_in_shell(const std::string& redirected_command) {
    return qov::testing::run_program({"/bin/sh", "-c", "exec \"$0\" " + redirected_command, owl_path()});
}

std::vector<std::int64_t> message_ids(const std::string& json_line) {
    std::vector<std::int64_t> ids;
    const auto outcome = nlohmann::json::parse(json_line);
    for (const auto& message : outcome.at("messages")) ids.push_back(message.at("id").get<std::int64_t>());
    return ids;
}

class OwlPerchCommandsProcesses : public ::testing::Test {
protected:
    void SetUp() override { write_info(home.perch("bird"), "listener", "\"x\""); }

    void store(int count, const std::string& to = "bird", const std::string& from = "cat") {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(qov::enqueue_message(home.layout(), to, from, "message " + std::to_string(i)));
        }
    }

    std::int64_t waiting_in_spool() {
        return SqliteFile(home.perch("bird") / "spool.db").integer("SELECT COUNT(*) FROM messages WHERE delivered = 0");
    }

    TempHomeInEnvironment home;
    ScopedEnvironment no_owl{"OWL", std::nullopt};
};

TEST_F(OwlPerchCommandsProcesses, AnAckedReadWhoseOutputFailsMarksNothing) {
    store(3);
    for (const std::string redirect : {">&-", ">/dev/full"}) {
        const Finished run = owl_in_shell("inbox --id bird --ack " + redirect);
        EXPECT_EQ(run.status, 1) << redirect;
        EXPECT_EQ(run.err.rfind("error: cannot write the outcome: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("the messages are still waiting"), std::string::npos) << run.err;
        EXPECT_EQ(waiting_in_spool(), 3) << redirect;
        EXPECT_TRUE(fs::exists(home.perch("bird") / ".has-messages"));
    }
    const Finished read = owl({"inbox", "--id", "bird", "--ack"});
    EXPECT_EQ(message_ids(read.out), (std::vector<std::int64_t>{1, 2, 3})) << read.out << read.err;
}

TEST_F(OwlPerchCommandsProcesses, ConcurrentAckedReadersNeverReturnOneMessageTwice) {
    constexpr int messages = 60;
    store(messages);
    std::vector<std::vector<std::int64_t>> seen(4);
    std::vector<std::thread> readers;
    for (auto& ids : seen) {
        readers.emplace_back([&ids] {
            for (;;) {
                const Finished run = owl({"inbox", "--id", "bird", "--ack", "--limit", "3"});
                if (run.status != 0) return;
                const auto got = message_ids(run.out);
                if (got.empty()) return;
                ids.insert(ids.end(), got.begin(), got.end());
            }
        });
    }
    for (auto& reader : readers) reader.join();

    std::multiset<std::int64_t> all;
    for (const auto& ids : seen) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(messages));
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), static_cast<std::size_t>(messages));
    EXPECT_EQ(waiting_in_spool(), 0);
    EXPECT_FALSE(fs::exists(home.perch("bird") / ".has-messages"));
}

// Whatever writer commits, a waiting reader wakes and gets the message: our
// send (which closes its connection and sets the marker after the commit),
// and a program that keeps its connection open and touches nothing else,
// whose change is reported before its commit can be seen. How soon (at once,
// not at the look it takes every second anyway) is the wake-up benchmark's
// to measure: a time a busy machine stretches.
TEST_F(OwlPerchCommandsProcesses, AWaitingReaderGetsAMessageFromAnotherProcessPromptly) {
    store(1);  // the spool exists, with one message already taken
    ASSERT_EQ(owl({"ack", "--all", "--id", "bird"}).status, 0);
    SqliteFile kept_open(home.perch("bird") / "spool.db");
    kept_open.execute("PRAGMA synchronous=FULL");

    struct Writer {
        const char* name;
        std::function<void(const std::string& body)> write;
    };
    const Writer writers[] = {
        {"owl send",
         [](const std::string& body) {
             ASSERT_EQ(owl({"send", "bird", body, "--from", "cat"}).status, 0);
         }},
        {"a connection kept open",
         [&](const std::string& body) {
             kept_open.execute("INSERT INTO messages (from_id, body, created_at) VALUES ('cat', '" + body +
                               "', strftime('%s','now'))");
         }},
    };
    for (const auto& writer : writers) {
        for (const bool ack : {false, true}) {
            const std::string body = std::string(writer.name) + (ack ? " acked" : "");
            SCOPED_TRACE(body);
            std::vector<std::string> arguments{"inbox", "--id", "bird", "--wait", "20"};
            if (ack) arguments.push_back("--ack");
            Finished waited;
            std::thread reader([&] { waited = owl(arguments); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writer.write(body);
            reader.join();

            EXPECT_EQ(waited.status, 0) << waited.err;
            EXPECT_NE(waited.out.find(body), std::string::npos) << waited.out;
            ASSERT_EQ(owl({"ack", "--all", "--id", "bird"}).status, 0);
        }
    }
}

// A listening owl on 127.0.0.1 that answers each frame by storing
// "pong: BODY" in the sender's spool, as an owl running `owl reply` would.
class Responder {
public:
    explicit Responder(fs::path owlery) : owlery_(std::move(owlery)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder() {
        stopping_ = true;
        thread_.join();
        ::close(socket_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{socket_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) continue;
            std::string bytes;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, n);
            ::close(client);
            // "__REPLY_TO__:" sender "\n" body "\n", after the 4 length bytes.
            const std::string text = bytes.substr(4);
            const auto line_end = text.find('\n');
            const std::string sender = text.substr(13, line_end - 13);
            const std::string body = text.substr(line_end + 1, text.size() - line_end - 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the answer takes a moment
            static_cast<void>(qov::enqueue_message(qov::Layout::of_owlery(owlery_), sender, "target", "pong: " + body));
        }
    }

    fs::path owlery_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST_F(OwlPerchCommandsProcesses, RingReturnsTheTargetsAnswerAndLeavesEverythingElseWaiting) {
    Responder responder(home.owlery());
    write_info(home.perch("target"), "listener", std::to_string(::getpid()));
    write_text(home.perch("target") / "ready", "");
    qov::testing::register_listener(home.owlery(), "target", responder.address(), ::getpid());
    // An older message from the target and one from someone else: neither is the answer.
    store(1, "me", "target");
    store(1, "me", "someone");

    // Given ten minutes, it ends with the answer well within the safety net.
    const Finished run = qov::testing::run_program_within(
        {owl_path(), "ring", "target", "ping", "--from", "me", "--timeout", "600"}, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"target":"target","status":"sent_and_replied","reply":"pong: ping"})"
                       "\n");

    SqliteFile spool(home.perch("me") / "spool.db");
    EXPECT_EQ(spool.text("SELECT group_concat(id || ':' || delivered, ' ') FROM messages"), "1:0 2:0 3:1");
}

TEST_F(OwlPerchCommandsProcesses, OnATerminalMessagesAndAnswersAreReadable) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    store(1);
    const auto on_terminal = [](const std::string& command_line) {
        return qov::testing::run_program(
            {"/usr/bin/script", "-qec", "NO_COLOR=1 " + owl_path() + " " + command_line, "/dev/null"});
    };
    const Finished inbox = on_terminal("inbox --id bird");
    EXPECT_NE(inbox.out.find("#1 from cat, "), std::string::npos) << inbox.out;
    EXPECT_NE(inbox.out.find("  message 0"), std::string::npos);
    EXPECT_NE(on_terminal("ack 1 --id bird").out.find("acknowledged 1"), std::string::npos);
    EXPECT_NE(on_terminal("inbox --id bird").out.find("no messages for bird"), std::string::npos);
    EXPECT_EQ(on_terminal("--json inbox --id bird").out.find(R"({"owl_id":"bird","messages":[]})"), 0u);
}

}  // namespace
