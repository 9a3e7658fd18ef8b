// Addressing owls of other machines, judging the bridge's server URL, and the
// sender's half of the bridge: the outbox, without any server.

#include "owl/bridge/hand_over.h"
#include "owl/bridge/outbox.h"
#include "owl/bridge/remote_address.h"
#include "owl/bridge/remote_owls.h"
#include "owl/bridge/server_url.h"
#include "owl/route.h"
#include "platform/exclusive_lock.h"
#include "platform/files.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qov {
namespace {

using testing::SqliteFile;
using testing::TempHome;

TEST(RemoteAddress, SplitsAtTheLastAtAndRefusesUnusableMachines) {
    struct Case {
        std::string target;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"bob@desk", std::pair<std::string, std::string>{"bob", "desk"}},
        {"a@b@desk-2_x", std::pair<std::string, std::string>{"a@b", "desk-2_x"}},
        {"bob", std::nullopt},
        {"@desk", std::nullopt},
        {"bob@", std::nullopt},
        {"bob@desk.example", std::nullopt},  // a dot would split the server's subject
        {"bob@de*sk", std::nullopt},
        {"bob@" + std::string(65, 'm'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_remote_address(c.target);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.target;
        if (!parsed) continue;
        EXPECT_EQ(parsed->id, c.expected->first) << c.target;
        EXPECT_EQ(parsed->machine, c.expected->second) << c.target;
        EXPECT_EQ(parsed->text(), c.target);
    }
}

TEST(RemoteAddress, MachineNameFromHost) {
    EXPECT_EQ(machine_name_from_host("desk.example.org"), "desk");
    EXPECT_EQ(machine_name_from_host("my laptop"), "my-laptop");
    EXPECT_EQ(machine_name_from_host(""), "owl");
    EXPECT_TRUE(is_machine_name(machine_name_from_host(std::string(100, 'h'))));
}

TEST(ServerAccess, LoopbackAloneGoesWithoutCredentialsOrTls) {
    struct Case {
        std::string servers;
        ServerAccess access;
        bool allowed;
    };
    const Case cases[] = {
        {"nats://127.0.0.1:4222", {}, true},
        {"localhost:4222", {}, true},
        {"nats://[::1]:4222", {}, true},
        {"nats://127.0.0.1:1,nats://127.0.0.1:2", {}, true},
        {"nats://192.0.2.7:4222", {}, false},
        {"nats://127.0.0.1:4222,nats://192.0.2.7:4222", {}, false},
        {"nats://127.example.org:4222", {}, false},
        {"nats://192.0.2.7:4222", {.credentials = true}, true},
        {"nats://192.0.2.7:4222", {.tls = true}, true},
        {"tls://192.0.2.7:4222", {}, true},
        {"nats://u:p@192.0.2.7:4222", {}, true},
        {"nats://token@192.0.2.7:4222", {}, true},
        {"nats://@192.0.2.7:4222", {}, false},  // an '@' with nothing before it is no credential
        {"nats://:@192.0.2.7:4222", {}, false},
        {"nats:// :@192.0.2.7:4222", {}, false},
        {"nats://192.0.2.7:4222", {.insecure = true}, true},
        {"", {}, false},
        {"nats://127.0.0.1:1,", {}, false},
    };
    for (const auto& c : cases) {
        const auto checked = check_server_access(c.servers, c.access);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.servers;
        if (!checked && !c.servers.empty() && c.servers.find("192.0.2.7") != std::string::npos) {
            EXPECT_NE(checked.error().text().find("--insecure"), std::string::npos) << checked.error().text();
        }
    }
}

TEST(ServerAccess, PasswordsNeverShown) {
    EXPECT_EQ(without_user_info("nats://u:secret@host:4222,nats://h2:1"), "nats://host:4222,nats://h2:1");
    EXPECT_EQ(without_user_info("secret@host:4222"), "host:4222");
    EXPECT_EQ(without_user_info("nats://127.0.0.1:4222"), "nats://127.0.0.1:4222");
}

// A frame handed to the bridge comes back as itself, whole or in pieces; a
// malformed one is refused, never read as another message.
TEST(HandOver, FramesComeBackExactly) {
    const HandedMessage message{"0123abcd", {" b o b\n", "desk"}, "", std::string("body\0with nul", 13)};
    const auto frame = hand_over_frame(message);
    std::string buffer;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        buffer += frame[i];
        auto taken = take_hand_over_frame(buffer);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->has_value(), i + 1 == frame.size()) << i;
        if (!*taken) continue;
        EXPECT_EQ((*taken)->message_id, message.message_id);
        EXPECT_EQ((*taken)->to.id, message.to.id);
        EXPECT_EQ((*taken)->to.machine, message.to.machine);
        EXPECT_EQ((*taken)->from, message.from);
        EXPECT_EQ((*taken)->body, message.body);
    }
    EXPECT_TRUE(buffer.empty());

    auto length = [](std::uint32_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    };
    struct Case {
        const char* what;
        std::string frame;
    };
    const Case cases[] = {
        {"a field longer than the frame", length(8) + length(100) + "abcd"},
        {"fewer than five fields", length(5) + length(1) + "a"},
        {"bytes past the fields", length(21) + std::string(20, '\0') + "x"},
        {"over the limit", length(0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        std::string malformed = c.frame;
        EXPECT_FALSE(take_hand_over_frame(malformed)) << c.what;
    }
}

// A home with its bridge lock held, as a running bridge holds it, and the
// remote perch bob of the machine desk known.
class RemoteSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(layout.ensure_owlery());
        auto outbox = Outbox::open(layout);
        ASSERT_TRUE(outbox) << outbox.error().text();
        ASSERT_TRUE(outbox->remember_perch({"bob", "desk"}));
    }

    std::optional<platform::ExclusiveLock> run_bridge() {
        auto lock = platform::try_lock_exclusively(layout.bridge_lock());
        EXPECT_TRUE(lock && *lock);
        return lock ? std::move(*lock) : std::nullopt;
    }

    std::int64_t outbox_rows() { return SqliteFile(layout.bridge_outbox()).integer("SELECT COUNT(*) FROM outbox"); }

    TempHome home;
    Layout layout = home.layout();
};

TEST_F(RemoteSend, OutcomesWithABridgeRunning) {
    const auto bridge = run_bridge();
    struct Case {
        std::string target;
        std::string body;
        SendStatus status;
        bool queued;
        std::int64_t rows_after;
    };
    const Case cases[] = {
        {"bob@desk", "  hello  ", SendStatus::Queued, true, 1}, {"ghost@desk", "hello", SendStatus::NoPerch, false, 1},
        {"bob@other", "hello", SendStatus::NoPerch, false, 1},  {"bob@desk", "   ", SendStatus::EmptyMessage, false, 1},
        {"bob@desk", "again", SendStatus::Queued, true, 2},
    };
    for (const auto& c : cases) {
        auto outcome = send_result(layout, c.target, "alice", c.body);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(outcome->queued, c.queued) << c.target;
        EXPECT_EQ(outcome->target, c.target);
        EXPECT_EQ(outbox_rows(), c.rows_after) << c.target << " " << c.body;
    }
    SqliteFile outbox(layout.bridge_outbox());
    const auto rows = outbox.rows("SELECT to_id, machine, from_id, body FROM outbox ORDER BY row");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "bob");
    EXPECT_EQ(rows[0][1], "desk");
    EXPECT_EQ(rows[0][2], "alice");
    EXPECT_EQ(rows[0][3], "hello");
    // Each message has an id of its own, by which the server drops a copy.
    EXPECT_EQ(outbox.integer("SELECT COUNT(DISTINCT message_id) FROM outbox"), 2);
}

// The bridge records its server's payload limit; a message over it, with
// its envelope, is refused while its sender can hear it, and nothing is queued.
TEST_F(RemoteSend, AMessageOverTheServersLimitIsRefusedAtSend) {
    const auto bridge = run_bridge();
    {
        auto outbox = Outbox::open(layout);
        ASSERT_TRUE(outbox);
        ASSERT_TRUE(outbox->set_setting(max_payload_setting, "4096"));
    }
    auto large = send_result(layout, "bob@desk", "alice", std::string(4096, 'x'));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind(), ErrorKind::invalid_argument);
    EXPECT_NE(large.error().text().find("at most 4096 bytes"), std::string::npos) << large.error().text();
    EXPECT_EQ(outbox_rows(), 0);
    auto fits = send_result(layout, "bob@desk", "alice", std::string(3000, 'x'));
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->status, SendStatus::Queued);
    EXPECT_EQ(outbox_rows(), 1);
}

TEST_F(RemoteSend, WithoutABridgeNothingIsQueued) {
    auto outcome = send_result(layout, "bob@desk", "alice", "hello");
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("no bridge runs"), std::string::npos) << outcome.error().text();
    EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(RemoteSend, ALocalPerchOfThatNameWins) {
    const auto bridge = run_bridge();
    ASSERT_TRUE(platform::ensure_directory(layout.perch("bob@desk")));
    auto outcome = send_result(layout, "bob@desk", "alice", "hello");
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    EXPECT_EQ(outbox_rows(), 0);
    EXPECT_TRUE(std::filesystem::exists(layout.spool("bob@desk")));
}

TEST_F(RemoteSend, ASecondLockOnTheHomeIsRefused) {
    const auto bridge = run_bridge();
    auto second = platform::try_lock_exclusively(layout.bridge_lock());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

TEST_F(RemoteSend, RemoteOwlsComeWithTheirPresence) {
    {
        auto outbox = Outbox::open(layout);
        ASSERT_TRUE(outbox);
        ASSERT_TRUE(outbox->mark_online({"carol", "attic"}, unix_milliseconds_now() + 60'000));
        ASSERT_TRUE(outbox->mark_online({"dave", "attic"}, unix_milliseconds_now() - 1));
    }
    auto all = remote_owls(layout, false);
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].id, "carol@attic");
    EXPECT_TRUE((*all)[0].online);
    EXPECT_EQ((*all)[1].id, "dave@attic");
    EXPECT_FALSE((*all)[1].online);
    EXPECT_EQ((*all)[2].id, "bob@desk");
    EXPECT_EQ((*all)[2].machine, "desk");
    auto online = remote_owls(layout, true);
    ASSERT_TRUE(online);
    ASSERT_EQ(online->size(), 1u);
    EXPECT_EQ(online->front().id, "carol@attic");

    TempHome fresh;
    auto none = remote_owls(fresh.layout(), false);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(std::filesystem::exists(fresh.layout().bridge_outbox()));
}

// The outbox's file as bridges have always written it, rows in every table:
// it opens, and what it held is read back.
TEST(OutboxFile, AnOutboxWrittenBeforeOpensWithItsRows) {
    TempHome home;
    const Layout layout = home.layout();
    ASSERT_TRUE(layout.ensure_owlery());
    {
        SqliteFile file(layout.bridge_outbox());
        file.execute(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE outbox (row INTEGER PRIMARY KEY AUTOINCREMENT, message_id TEXT NOT NULL, "
            "to_id TEXT NOT NULL, machine TEXT NOT NULL, from_id TEXT NOT NULL, body TEXT NOT NULL);"
            "CREATE TABLE set_aside (row INTEGER PRIMARY KEY, message_id TEXT NOT NULL, to_id TEXT NOT NULL, "
            "machine TEXT NOT NULL, from_id TEXT NOT NULL, body TEXT NOT NULL, reason TEXT NOT NULL);"
            "CREATE TABLE bridge_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE remote_perches (machine TEXT NOT NULL, id TEXT NOT NULL, "
            "online_until INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (machine, id));"
            "INSERT INTO outbox (message_id, to_id, machine, from_id, body) VALUES ('m1', 'bob', 'desk', 'alice', "
            "'hi');"
            "INSERT INTO set_aside VALUES (7, 'm0', 'bob', 'desk', 'alice', 'old', 'refused');"
            "INSERT INTO bridge_settings VALUES ('home_identity', 'home-1');"
            "INSERT INTO remote_perches (machine, id) VALUES ('desk', 'bob');");
    }
    auto outbox = Outbox::open(layout);
    ASSERT_TRUE(outbox) << outbox.error().text();
    const auto waiting = outbox->waiting(10);
    ASSERT_TRUE(waiting) << waiting.error().text();
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ(waiting->front().message_id, "m1");
    EXPECT_EQ(waiting->front().to.text(), "bob@desk");
    EXPECT_EQ(waiting->front().from, "alice");
    EXPECT_EQ(waiting->front().body, "hi");
    EXPECT_EQ(outbox->set_aside_count(), 1);
    EXPECT_EQ(outbox->home_identity(), "home-1");
    EXPECT_EQ(outbox->knows_perch({"bob", "desk"}), true);
    EXPECT_EQ(SqliteFile(layout.bridge_outbox()).text("PRAGMA journal_mode"), "wal");
}

TEST(RemoteListOutcomeJson, RemoteRowsAfterTheListOfThisMachine) {
    RemoteListOutcome outcome{{{AgentInfo{"a", 0, "listener", true, false}}, {}}, {}};
    EXPECT_EQ(
        to_json(outcome).value(),
        R"({"online":[{"id":"a","pending":0,"state":"listener","online":true,"is_live":false}],"offline":[],"remote":[]})");
    outcome.remote = {{"bob@desk", "desk", true}};
    EXPECT_EQ(
        to_json(outcome).value(),
        R"({"online":[{"id":"a","pending":0,"state":"listener","online":true,"is_live":false}],"offline":[],"remote":[{"id":"bob@desk","machine":"desk","online":true}]})");
}

}  // namespace
}  // namespace qov
