// Two temporary homes standing for two machines, each with its own `owl
// bridge`, exchanging messages through real NATS servers, with the faults a
// bridge must ride out.

#include "bridge/nats_servers.h"
#include "bridge/raw_client.h"
#include "common/layout.h"
#include "owl/bridge/outbox.h"
#include "owl/bridge/remote_owls.h"
#include "owl/route.h"
#include "platform/files.h"
#include "support/program_run.h"
#include "support/running_program.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous: only a hang should ever reach it.
constexpr auto hang_limit = 60s;

// Polls the condition every 20 ms. It is tested before the clock, so it runs at least once and
// gets one more chance after the last sleep, even when the limit passed meanwhile.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = hang_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// With exceptions turned off, malformed text gives a discarded value whose is_object() is false,
// so callers test for that and need no catch.
Json parse(const std::string& text) { return Json::parse(text, nullptr, false); }

// One machine: a home, its bridge, and the owl program run on it.
class Machine {
public:
    explicit Machine(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    Layout layout() const { return home_.layout(); }

    // Builds a command line that runs owl against this machine's home through env, leaving the
    // test's own environment untouched.
    std::vector<std::string> on_this_machine(std::vector<std::string> arguments,
                                             std::vector<std::string> environment = {}) const {
        // The home goes first, so an entry passed by the caller comes after it.
        environment.insert(environment.begin(), "QOV_HOME=" + home_.home().string());
        // Each insert goes to the front, so the parts are added in reverse. A reply as bob ends up
        // as env, QOV_HOME=..., OWL=bob, the owl program, "reply" and its arguments.
        arguments.insert(arguments.begin(), QOV_OWL_PROGRAM);
        arguments.insert(arguments.begin(), environment.begin(), environment.end());
        arguments.insert(arguments.begin(), "/usr/bin/env");
        return arguments;
    }

    ProgramRun owl(std::vector<std::string> arguments, std::vector<std::string> environment = {}) const {
        return run_program(on_this_machine(std::move(arguments), std::move(environment)));
    }

    // Starts the bridge and waits for its first line.
    void start_bridge(const std::string& servers, std::vector<std::string> extra = {}) {
        // The short presence time lets a test see a dead bridge's perches go offline within
        // seconds, far inside hang_limit.
        std::vector<std::string> arguments{"bridge", "--server",      servers, "--name", name_, "--presence-ttl-ms",
                                           "1500",   "--ack-wait-ms", "1000"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        bridge_ = std::make_unique<RunningProgram>(on_this_machine(arguments));
        const auto first = parse(bridge_->next_line(hang_limit));
        // A fatal assertion leaves only this helper, not the test. Callers that must not go on
        // without a bridge wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(first.is_object()) << bridge_->errors();
        EXPECT_EQ(first["machine"], name_);
    }

    RunningProgram& bridge() { return *bridge_; }

    // Ends the bridge without a chance to tidy up. The home stays, so a later start_bridge finds
    // the same spools and outbox, as after a crash. A bridge must be running.
    void kill_bridge() {
        bridge_->end_abruptly();
        bridge_->wait_for_exit(hang_limit);
        bridge_.reset();
    }

    // The orderly counterpart of kill_bridge: the process must accept the request and exit with
    // status 0, so a bridge that fails while stopping fails the test.
    void stop_bridge() {
        ASSERT_TRUE(bridge_->request_stop());
        EXPECT_EQ(bridge_->wait_for_exit(hang_limit), 0) << bridge_->errors();
        bridge_.reset();
    }

    // The next line of the bridge that satisfies `wanted`, skipping others.
    Json line_where(const std::function<bool(const Json&)>& wanted) {
        // Lines that do not match are consumed for good, so a test must ask for lines in the order
        // in which the bridge prints them.
        const auto deadline = std::chrono::steady_clock::now() + hang_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Short waits let the loop look at the overall deadline even while the bridge is
            // silent.
            const auto line = parse(bridge_->next_line(1s));
            if (line.is_object() && wanted(line)) return line;
        }
        ADD_FAILURE() << "no such line from the bridge of " << name_ << "; errors: " << bridge_->errors();
        return Json();
    }

    // A perch; an online one has its ready marker (and no record, so no
    // process to be alive).
    void make_perch(const std::string& id, bool online) {
        ASSERT_TRUE(platform::ensure_directory(home_.perch(id)));
        if (online) write_text(home_.perch(id) / "ready", "");
    }

    // False also when the remote list cannot be read or lacks the id. So knows(id, false) means
    // "listed as offline" and is not the opposite of knows(id, true): for an unknown id both are
    // false.
    bool knows(const std::string& remote_id, bool online) const {
        auto owls = remote_owls(layout(), false);
        if (!owls) return false;
        for (const auto& owl : *owls) {
            if (owl.id == remote_id) return owl.online == online;
        }
        return false;
    }

    // The sender of each message in the spool of `id`, in order.
    std::vector<std::optional<std::string>> senders(const std::string& id) const {
        std::vector<std::optional<std::string>> from;
        for (const auto& row : SqliteFile(home_.perch(id) / "spool.db").rows("SELECT from_id FROM messages")) {
            from.push_back(row[0]);
        }
        return from;
    }

    // `what` is pasted into the query as an SQL expression: the default counts rows, while
    // COUNT(DISTINCT body) counts a message delivered twice only once.
    std::int64_t spool_count(const std::string& id, const std::string& what = "COUNT(*)") const {
        const auto spool = home_.perch(id) / "spool.db";
        // A spool that does not exist yet counts as empty, so a test can poll before the first
        // delivery.
        if (!std::filesystem::exists(spool)) return 0;
        return SqliteFile(spool).integer("SELECT " + what + " FROM messages");
    }

private:
    std::string name_;
    TempHome home_;
    std::unique_ptr<RunningProgram> bridge_;
};

// Shared ground for the tests: two machines with separate homes and a store directory for the
// server. Each test makes its own server as a local object, so the server goes away at the end of
// the test body, before the machines and the store do.
class Bridge : public ::testing::Test {
protected:
    // alice on m1 and bob on m2, both online, each known to the other machine.
    void start_two_machines(const std::string& servers, std::vector<std::string> extra = {}) {
        m1.make_perch("alice", true);
        m2.make_perch("bob", true);
        ASSERT_NO_FATAL_FAILURE(m1.start_bridge(servers, extra));
        ASSERT_NO_FATAL_FAILURE(m2.start_bridge(servers, extra));
        // Presence must have crossed in both directions before a test sends, because a send to a
        // remote id the machine does not know ends in no_perch and queues nothing.
        ASSERT_TRUE(eventually([&] { return m1.knows("bob@m2", true) && m2.knows("alice@m1", true); }));
    }

    // Bodies are numbered from `first`, and expect_all_arrived counts distinct bodies, so a second
    // batch must continue the numbering: after (0, 400) comes (400, 20), giving "message 400" to
    // "message 419".
    void queue_to_bob(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            auto sent = send_result(m1.layout(), "bob@m2", "alice", "message " + std::to_string(i));
            ASSERT_TRUE(sent) << sent.error().text();
            // Queued is required even while the server is down, since a send only has to reach the
            // local outbox.
            ASSERT_EQ(sent->status, SendStatus::Queued);
        }
    }

    // Every queued message arrived; the copies a crash may cause are counted.
    void expect_all_arrived(int count, const char* fault) {
        // Waits on distinct bodies, so a duplicate cannot stand in for a missing message. With 400
        // expected, 399 different bodies and one copy make 400 rows but still do not pass.
        EXPECT_TRUE(eventually([&] { return m2.spool_count("bob", "COUNT(DISTINCT body)") == count; }))
            << m2.spool_count("bob", "COUNT(DISTINCT body)") << " of " << count << " arrived";
        // Rows beyond the expected number are copies: 402 rows for 400 messages give 2.
        const auto duplicates = m2.spool_count("bob") - count;
        RecordProperty("duplicates", static_cast<int>(duplicates));
        std::cout << fault << ": " << count << " messages, " << duplicates << " duplicates\n";
        // The receiving bridge finds a message handed out again by its key.
        EXPECT_EQ(duplicates, 0);
    }

    TempHome store;
    Machine m1{"m1"};
    Machine m2{"m2"};
};

TEST_F(Bridge, DeliversBothWaysAndRepliesGoBackAcross) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));

    const auto sent = m1.owl({"send", "bob@m2", "hello bob", "--from", "alice"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    // Compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(parse(sent.out), Json::parse(R"({"target":"bob@m2","status":"queued","queued":true})"));
    EXPECT_EQ(m1.line_where([](const Json& l) { return l.contains("sent"); }),
              Json::parse(R"({"sent":"bob@m2","from":"alice"})"));
    // Each side names its own perch plainly and the other with its machine: m1 reports bob@m2 and
    // alice, m2 reports bob and alice@m1.
    EXPECT_EQ(m2.line_where([](const Json& l) { return l.contains("received"); }),
              Json::parse(R"({"received":"bob","from":"alice@m1"})"));
    const auto bob_spool = m2.layout().spool("bob");
    ASSERT_TRUE(eventually([&] { return m2.spool_count("bob") == 1; }));
    const auto row = SqliteFile(bob_spool).rows("SELECT id, from_id, body FROM messages").front();
    EXPECT_EQ(row[1], "alice@m1");
    EXPECT_EQ(row[2], "hello bob");

    // The reply names no recipient and no --from. The stored message id leads back to alice@m1,
    // and the OWL variable says that bob is answering.
    const auto replied = m2.owl({"reply", *row[0], "hello alice"}, {"OWL=bob"});
    ASSERT_EQ(replied.status, 0) << replied.err;
    EXPECT_EQ(parse(replied.out)["status"], "queued");
    ASSERT_TRUE(eventually([&] { return m1.spool_count("alice") == 1; }));
    const auto answer = SqliteFile(m1.layout().spool("alice")).rows("SELECT from_id, body FROM messages").front();
    EXPECT_EQ(answer[0], "bob@m2");
    EXPECT_EQ(answer[1], "hello alice");

    const auto listed = m1.owl({"list", "--remote"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(parse(listed.out)["remote"], Json::parse(R"([{"id":"bob@m2","machine":"m2","online":true}])"));
    // Without --remote the key is absent altogether, not an empty list.
    const auto plain = m1.owl({"list"});
    EXPECT_FALSE(parse(plain.out).contains("remote")) << plain.out;

    m1.stop_bridge();
    m2.stop_bridge();
}

// Covers two refusals: an id m1 has never heard of is turned down at the send, and one that
// vanished after m1 learned of it is turned down by the receiving bridge, which reports back.
TEST_F(Bridge, UnknownRemoteIdsAreRefused) {
    NatsServer server(store.root() / "nats");
    server.start();
    m2.make_perch("carol", false);
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    ASSERT_TRUE(eventually([&] { return m1.knows("carol@m2", false); }));

    const auto unknown = m1.owl({"send", "nobody@m2", "hello", "--from", "alice"});
    // The command still exits with 0; the refusal is told by the status in its output.
    ASSERT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_EQ(parse(unknown.out)["status"], "no_perch");

    // carol leaves m2 while its bridge is down; m1 still knows her and queues.
    m2.stop_bridge();
    // Removed only once the bridge has stopped, so that bridge cannot tell m1 that carol is gone.
    std::filesystem::remove_all(m2.layout().perch("carol"));
    const auto queued = m1.owl({"send", "carol@m2", "are you there?", "--from", "alice"});
    EXPECT_EQ(parse(queued.out)["status"], "queued") << queued.out << queued.err;
    // Waits until m1's bridge reports the message as sent, so it is already waiting when m2's
    // bridge returns.
    m1.line_where([](const Json& l) { return l.value("sent", "") == "carol@m2"; });
    m2.start_bridge(server.url());

    const auto refused = m2.line_where([](const Json& l) { return l.contains("refused"); });
    EXPECT_EQ(refused["refused"], "carol");
    EXPECT_EQ(refused["from"], "alice@m1");
    // The refusal travels back to the sending machine, where the ids are seen from the other side:
    // carol@m2 and plain alice.
    const auto told = m1.line_where([](const Json& l) { return l.contains("refused"); });
    EXPECT_EQ(told["refused"], "carol@m2");
    EXPECT_EQ(told["from"], "alice");
    EXPECT_NE(told.value("reason", "").find("no perch carol"), std::string::npos) << told;
    // Refusing must not create the missing perch as a side effect.
    EXPECT_FALSE(std::filesystem::exists(m2.layout().perch("carol")));
}

TEST_F(Bridge, PresenceExpiresWithItsBridgeAndMailStillQueues) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));

    // Killed, not stopped, so the bridge cannot withdraw its presence; bob can only turn offline
    // by the presence time running out. He stays listed, which is why the next send is queued and
    // not refused.
    m2.kill_bridge();
    EXPECT_TRUE(eventually([&] { return m1.knows("bob@m2", false); }));
    const auto queued = m1.owl({"send", "bob@m2", "while you were away", "--from", "alice"});
    EXPECT_EQ(parse(queued.out)["status"], "queued") << queued.out << queued.err;

    m2.start_bridge(server.url());
    EXPECT_TRUE(eventually([&] { return m2.spool_count("bob") == 1; }));
    EXPECT_TRUE(eventually([&] { return m1.knows("bob@m2", true); }));
}

TEST_F(Bridge, RefusesWhatItCannotUseSafely) {
    NatsServer server(store.root() / "nats", {"--user", "owl", "--pass", "right"});
    server.start();
    // This bridge shows that the right credentials work, and it keeps m1's home occupied for the
    // last case below.
    m1.start_bridge(server.url(), {"--user", "owl", "--password", "right"});

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string error;
    };
    // Each case must fail for its own reason, so each names a piece of the error text it expects.
    // The non-loopback address comes from a range reserved for documentation.
    const Case cases[] = {
        {"bad credential",
         {"--server", server.url(), "--name", "m2", "--user", "owl", "--password", "wrong"},
         "Authorization"},
        {"no credential", {"--server", server.url(), "--name", "m2"}, "Authorization"},
        {"non-loopback without credentials", {"--server", "nats://192.0.2.1:4222", "--name", "m2"}, "--insecure"},
        {"second bridge on the home",
         {"--server", server.url(), "--name", "m1", "--user", "owl", "--password", "right"},
         "a bridge runs on this home already"},
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), "bridge");
        // The second bridge has to run on m1, whose home is taken; the other cases use m2, where
        // no bridge runs, so that refusal cannot mask theirs.
        const auto& machine = std::string(c.what) == "second bridge on the home" ? m1 : m2;
        const auto run = machine.owl(arguments);
        EXPECT_EQ(run.status, 1) << c.what;
        // Standard output must stay empty: a bridge's first line there is what start_bridge takes
        // as the sign that it is up.
        EXPECT_TRUE(run.out.empty()) << c.what << ": " << run.out;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
    }
    m1.stop_bridge();
}

// Every id valid here arrives as itself, both ways: no trimming, no shifted
// fields, and a message without a sender arrives without one.
TEST_F(Bridge, EveryValidIdCrossesExactly) {
    NatsServer server(store.root() / "nats");
    server.start();
    // Outer spaces would expose trimming. Dot, star and greater-than have a meaning in NATS
    // subjects, "ünï" is not ASCII, and "x@y" makes the target "x@y@m2", where only the last @
    // divides id from machine.
    const std::vector<std::string> ids{" bob", "bob ", "b o b", "a.b", "a*b", "a>b", "ünï", "x@y", "  "};
    for (const auto& id : ids) {
        m1.make_perch(id, false);
        m2.make_perch(id, false);
    }
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    for (const auto& id : ids) {
        ASSERT_TRUE(eventually([&] { return m1.knows(id + "@m2", false) && m2.knows(id + "@m1", false); })) << id;
    }
    // Holds references, since a Machine owns its home and its process and cannot be copied.
    struct Way {
        Machine& from;
        Machine& to;
    };
    for (const Way way : {Way{m1, m2}, Way{m2, m1}}) {
        for (const auto& id : ids) {
            const auto target = id + "@" + way.to.name();
            auto named = send_result(way.from.layout(), target, id, "from " + id);
            ASSERT_TRUE(named) << named.error().text();
            EXPECT_EQ(named->status, SendStatus::Queued) << "[" << target << "]";
            // An empty sender means none. It is sent after the named message, so it is expected
            // second in the spool.
            auto anonymous = send_result(way.from.layout(), target, "", "from nobody");
            ASSERT_TRUE(anonymous) << anonymous.error().text();
        }
        for (const auto& id : ids) {
            // Two messages were sent to each id. The local send further down adds a third to the
            // receiving machine's spool, so the count has to be checked before it.
            EXPECT_TRUE(eventually([&] { return way.to.spool_count(id) == 2; })) << "[" << id << "]";
            const auto senders = way.to.senders(id);
            ASSERT_EQ(senders.size(), 2U) << "[" << id << "]";
            EXPECT_EQ(senders[0], id + "@" + way.from.name());
            // As the local roads store a message without a sender.
            ASSERT_TRUE(send_result(way.to.layout(), id, "", "local"));
            // Compares with what a local send has just stored, so the test does not fix how a
            // missing sender is written down.
            EXPECT_EQ(senders[1], way.to.senders(id).back()) << "[" << id << "]";
        }
    }
}

// Two homes with one machine name: the second bridge is refused and the
// first keeps its mail; the first, restarted after a kill, takes its name
// back at once.
TEST_F(Bridge, OneMachineNameIsOneHome) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    // Same machine name, but a home of its own, and with a bob who could receive the mail if the
    // twin were let in.
    Machine twin{"m2"};
    twin.make_perch("bob", true);
    const auto refused = twin.owl({"bridge", "--server", server.url(), "--name", "m2", "--presence-ttl-ms", "1500"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--name"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("another home"), std::string::npos) << refused.err;

    // Queued before the kill, so some of the messages may be under way when m2's bridge dies; the
    // restarted one must still bring in all 20.
    queue_to_bob(0, 20);
    m2.kill_bridge();
    ASSERT_NO_FATAL_FAILURE(m2.start_bridge(server.url()));
    expect_all_arrived(20, "a second home refused");
    EXPECT_EQ(twin.spool_count("bob"), 0);
    m2.stop_bridge();
    m1.stop_bridge();
}

// A message the server would refuse is refused at `send`; a row the server
// refuses anyway (queued before the limit was known) is set aside, shown by
// the bridge and the doctor, and the rows after it flow.
TEST_F(Bridge, NothingStallsTheOutbox) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    // 2 MiB, twice the server's default payload limit of 1 MiB.
    const std::string large(2 * 1024 * 1024, 'x');

    const auto refused = send_result(m1.layout(), "bob@m2", "alice", large);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::invalid_argument);
    EXPECT_NE(refused.error().text().find("too large"), std::string::npos) << refused.error().text();

    // Writes to the outbox directly, past the size check that has just refused the same text in
    // send_result.
    auto outbox = Outbox::open(m1.layout());
    ASSERT_TRUE(outbox);
    ASSERT_TRUE(outbox->add({"bob", "m2"}, "alice", large));
    // Queued behind the large row, so they arrive only if the bridge gets past it.
    queue_to_bob(0, 3);
    const auto set_aside = m1.line_where([](const Json& l) { return l.contains("set_aside"); });
    EXPECT_EQ(set_aside["set_aside"], "bob@m2");
    EXPECT_EQ(set_aside["set_aside_count"], 1);
    // Expecting exactly 3 distinct bodies also shows that the large one was not delivered.
    expect_all_arrived(3, "a large row set aside");

    const auto doctor = m1.owl({"doctor"});
    EXPECT_NE(doctor.out.find("set aside"), std::string::npos) << doctor.out;
    m1.stop_bridge();
    m2.stop_bridge();
}

// Envelopes and presence keys written by any client of the server: each
// forged envelope is refused once and settled, never stored; each unusable
// presence key is passed over and the listing still works.
TEST_F(Bridge, RefusesWhatIsForged) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    RawClient raw(server.url());
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
    };
    // Ids travel in hexadecimal. Apart from the last case, every envelope gets a message id below,
    // so the defect named by its label is what remains to refuse it.
    const Case cases[] = {
        {"the registry", {{"Owl-To", hex(".registry")}, {"Owl-From-Machine", "m1"}}},
        {"the session cache", {{"Owl-To", hex(".session-cache")}, {"Owl-From-Machine", "m1"}}},
        {"a path", {{"Owl-To", hex("../bob")}, {"Owl-From-Machine", "m1"}}},
        {"not hexadecimal", {{"Owl-To", "bob"}, {"Owl-From-Machine", "m1"}}},
        {"no machine", {{"Owl-To", hex("bob")}}},
        {"this machine", {{"Owl-To", hex("bob")}, {"Owl-From", hex("boss")}, {"Owl-From-Machine", "m2"}}},
        {"a bad machine", {{"Owl-To", hex("bob")}, {"Owl-From-Machine", "m.1"}}},
        {"a bad sender", {{"Owl-To", hex("bob")}, {"Owl-From", hex("a/b")}, {"Owl-From-Machine", "m1"}}},
        {"no message id", {{"Owl-To", hex("bob")}, {"Owl-From-Machine", "m1"}}},
    };
    int number = 0;
    for (const auto& c : cases) {
        auto headers = c.headers;
        // Each forged message needs an id of its own, because JetStream drops a repeated
        // Nats-Msg-Id as a duplicate and the bridge would never see it.
        if (std::string(c.what) != "no message id") headers["Nats-Msg-Id"] = "forged-" + std::to_string(number++);
        raw.publish("owl.m2.msg", headers, std::string("forged: ") + c.what);
    }
    // Waits for one refusal per case. The lines are counted, not matched to their cases, so the
    // label in a failure tells how far the count got.
    for (const auto& c : cases) {
        EXPECT_TRUE(m2.line_where([](const Json& l) { return l.contains("refused"); }).is_object()) << c.what;
    }
    // Settled means the server will not hand the messages out again, so the empty spool checked
    // next is final.
    EXPECT_TRUE(eventually([&] { return raw.unsettled("m2") == 0; }));
    EXPECT_EQ(m2.spool_count("bob"), 0);

    // These keys hold bytes that are not UTF-8, text that is not hexadecimal, a name with a
    // leading dot and a control character. The valid dave comes last, so seeing him shows that the
    // bad ones did not stop the reader.
    raw.put("owl_perches", "m9." + hex("\xff\xfe"), "x");
    raw.put("owl_perches", "m9.zz", "x");
    raw.put("owl_perches", "m9." + hex(".registry"), "x");
    raw.put("owl_perches", "m9." + hex("a\x01"), "x");
    raw.put("owl_perches", "m9." + hex("dave"), "dave");
    ASSERT_TRUE(eventually([&] { return m1.knows("dave@m9", false); }));
    const auto listed = m1.owl({"list", "--remote"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> remote;
    const auto listing = parse(listed.out);
    for (const auto& owl : listing["remote"]) remote.push_back(owl["id"]);
    EXPECT_EQ(remote, (std::vector<std::string>{"bob@m2", "dave@m9"})) << listed.out;
    std::string errors;
    EXPECT_TRUE(eventually([&] {
        // Gathered over the polls, so the phrase is found even if two reads split it.
        errors += m1.bridge().errors();
        return errors.find("presence entries that name no valid perch") != std::string::npos;
    })) << errors;
    m1.stop_bridge();
    m2.stop_bridge();
}

// A bridge whose server is gone still ends in order on a stop request.
TEST_F(Bridge, StopsWithTheServerGone) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    queue_to_bob(0, 5);
    server.kill();
    // Five more go into the outbox with no server to take them, so the bridge has undelivered work
    // when asked to stop.
    queue_to_bob(5, 5);
    const auto asked = std::chrono::steady_clock::now();
    m1.stop_bridge();
    // The time is only printed; the test fails on a hang or a nonzero exit, not on slowness.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "stopped with the server gone in " << took.count() << " ms\n";
    m2.stop_bridge();
}

// Kills the sending bridge once 50 of the 400 have arrived and the receiving one at 200, so each
// dies in the middle of the flow. The thresholds use >= because polling can miss an exact count.
TEST_F(Bridge, NothingQueuedIsLostWhenBridgesAreKilled) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    constexpr int count = 400;
    queue_to_bob(0, count);

    ASSERT_TRUE(eventually([&] { return m2.spool_count("bob") >= count / 8; }));
    m1.kill_bridge();
    m1.start_bridge(server.url());
    ASSERT_TRUE(eventually([&] { return m2.spool_count("bob") >= count / 2; }));
    m2.kill_bridge();
    m2.start_bridge(server.url());
    expect_all_arrived(count, "bridges killed");
}

TEST_F(Bridge, NothingQueuedIsLostWhenTheServerRestarts) {
    NatsServer server(store.root() / "nats");
    server.start();
    ASSERT_NO_FATAL_FAILURE(start_two_machines(server.url()));
    constexpr int count = 400;
    queue_to_bob(0, count);

    ASSERT_TRUE(eventually([&] { return m2.spool_count("bob") >= count / 4; }));
    server.kill();
    // With the server away the bridge cannot take them: the outbox keeps them.
    queue_to_bob(count, 20);
    // The server object keeps its port and store directory, so the bridges find the same address
    // and the stored messages again.
    server.start();
    expect_all_arrived(count + 20, "server restarted");
}

// With three replicas, losing one node leaves two, still the majority JetStream needs to go on.
// The node is not restarted, so delivery has to finish on the remaining two.
TEST_F(Bridge, NothingQueuedIsLostWhenAClusterNodeDies) {
    NatsCluster cluster(store.root() / "cluster");
    // Both bridges get the addresses of all three nodes, so they have somewhere to go when node 0
    // dies.
    ASSERT_NO_FATAL_FAILURE(start_two_machines(cluster.urls(), {"--replicas", "3"}));
    constexpr int count = 300;
    queue_to_bob(0, count);

    ASSERT_TRUE(eventually([&] { return m2.spool_count("bob") >= count / 4; }));
    cluster.node(0).kill();
    expect_all_arrived(count, "cluster node killed");
}

}  // namespace
}  // namespace qov::testing
