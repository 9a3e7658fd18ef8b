/*
 * Runs send_result against a temporary home and compares the outcome it reports with what is left
 * on disk and what reached a real socket. A target is built up from parts: a perch directory, a
 * `ready` marker with a pid record that makes it online, and a registry row that gives its
 * listener's address and pid. A message goes to the registered listener if that road works and
 * otherwise into the perch's spool, so the tests vary one part at a time and look at both ends.
 * The tests at the end pin the bytes of a frame without sending anything.
 */
#include "owl/message_frame.h"
#include "owl/message_frame_reader.h"
#include "owl/route.h"

#include "support/perch_records.h"
#include "support/processes.h"
#include "support/sqlite_file.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qov {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ChildProcess;
using testing::register_listener;
using testing::SqliteFile;
using testing::TcpListener;
using testing::TempHome;
using testing::write_info;
using testing::write_text;

// The directory test comes first because fs::is_empty throws for a path that does not exist; a
// missing directory thus gives false and a plain test failure.
bool is_empty_directory(const fs::path& path) { return fs::is_directory(path) && fs::is_empty(path); }

// GoogleTest builds a new fixture for each test, so no perch or registry row carries over between
// tests. Passes of a loop inside one test do share the home, which is why the loops that store
// messages give each pass its own perch id.
class SendTest : public ::testing::Test {
protected:
    // Makes the bare directory, with missing parents, and leaves an existing one alone. With no
    // marker or record in it the perch counts as offline until the test writes them.
    fs::path make_perch(const std::string& id) {
        fs::create_directories(home_.perch(id));
        return home_.perch(id);
    }

    // (from_id, body) of every spooled message, in storing order.
    std::vector<std::pair<std::string, std::string>> spooled(const std::string& id) {
        std::vector<std::pair<std::string, std::string>> messages;
        // A spool that was never made reads as no messages, so a test can expect an empty result
        // without caring whether the file exists.
        if (!fs::exists(home_.perch(id) / "spool.db")) return messages;
        SqliteFile spool(home_.perch(id) / "spool.db");
        for (const auto& row : spool.rows("SELECT from_id, body FROM messages ORDER BY id")) {
            // A NULL column becomes an empty string here, so a NULL sender and an empty one look
            // the same to the tests.
            messages.emplace_back(row[0].value_or(""), row[1].value_or(""));
        }
        return messages;
    }

    // There is no check for a missing file as in spooled, so call this after register_listener.
    // The id is put into the SQL text as it stands and must not hold a quote.
    std::int64_t registry_rows(const std::string& id) {
        SqliteFile registry(home_.owlery() / ".registry");
        return registry.integer("SELECT COUNT(*) FROM agents WHERE id = '" + id + "'");
    }

    TempHome home_;
};

TEST_F(SendTest, MissingPerchIsNoPerchAndCreatesNoStore) {
    // The owlery has to exist beforehand, or the last check would fail on a missing directory
    // instead of showing that the send created nothing in it.
    fs::create_directories(home_.owlery());
    const auto outcome = send_result(home_.layout(), "nonexistent-test-perch-xyz", "test-from", "hello");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->target, "nonexistent-test-perch-xyz");
    EXPECT_EQ(outcome->status, SendStatus::NoPerch);
    EXPECT_FALSE(outcome->queued);
    EXPECT_TRUE(is_empty_directory(home_.owlery()));
}

TEST_F(SendTest, PerchTestComesBeforeTheBody) {
    // An offline target without a perch is NoPerch even for a blank body.
    const auto outcome = send_result(home_.layout(), "ghost", "me", "   ");
    // The same blank body gives EmptyMessage once the perch exists, as the next test shows;
    // NoPerch here therefore proves which check runs first.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SendStatus::NoPerch);
}

TEST_F(SendTest, BlankBodyIsEmptyMessageAndLeavesPerchAlone) {
    make_perch("quiet");
    // Besides ASCII blanks, the list holds the no-break and ideographic spaces, the line and
    // paragraph separators and the next-line control. Each takes several bytes in UTF-8, so
    // trimming byte by byte with an ASCII test would let them through as a message.
    for (const std::string& body : {""s, "   "s, "\t\r\n"s, "\u00A0\u3000"s, "\u2028 \u2029\u0085"s}) {
        const auto outcome = send_result(home_.layout(), "quiet", "me", body);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, SendStatus::EmptyMessage) << body;
        EXPECT_FALSE(outcome->queued);
    }
    // The blank body has to be turned down before any store is opened: neither a spool nor a
    // registry file may appear.
    EXPECT_TRUE(is_empty_directory(home_.perch("quiet")));
    EXPECT_FALSE(fs::exists(home_.owlery() / ".registry"));
}

TEST_F(SendTest, OfflineTargetGetsTrimmedMessageInSpool) {
    make_perch("sleeper");
    const auto outcome = send_result(home_.layout(), "sleeper", "waker", " hi ");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    EXPECT_TRUE(outcome->queued);
    EXPECT_EQ(spooled("sleeper"), (std::vector<std::pair<std::string, std::string>>{{"waker", "hi"}}));
    EXPECT_TRUE(fs::exists(home_.perch("sleeper") / ".has-messages"));
    SqliteFile registry(home_.owlery() / ".registry");
    // Looking for a listener may create the registry, but it must not add a row for a target that
    // never registered.
    EXPECT_EQ(registry.integer("SELECT COUNT(*) FROM agents"), 0);
}

TEST_F(SendTest, TrimsEveryUnicodeWhiteSpaceButKeepsInnerText) {
    make_perch("reader");
    // The ideographic space, no-break space, tab and space go from the front, and the space, line
    // separator and CR LF from the end. The newline and tab between the two lines stay. An empty
    // sender is valid and is stored as an empty from_id.
    ASSERT_TRUE(send_result(home_.layout(), "reader", "", "\u3000\u00A0\t line one\n\tline two \u2028\r\n"));
    EXPECT_EQ(spooled("reader"), (std::vector<std::pair<std::string, std::string>>{{"", "line one\n\tline two"}}));
}

TEST_F(SendTest, OnlineTargetWithoutListenerIsSentAndSpooled) {
    // Online by its marker and a live pid; no registry row, so the spool takes it.
    const fs::path perch = make_perch("awake");
    write_text(perch / "ready", "");
    // The test's own pid serves as one that is sure to be alive.
    write_info(perch, "listener", std::to_string(::getpid()));
    const auto outcome = send_result(home_.layout(), "awake", "me", "ping");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SendStatus::Sent);
    // `queued` does not tell where the message lies: it is false here although the row is in the
    // spool, because the target is online and will find it there.
    EXPECT_FALSE(outcome->queued);
    EXPECT_EQ(spooled("awake"), (std::vector<std::pair<std::string, std::string>>{{"me", "ping"}}));
}

TEST_F(SendTest, StaleReadyMarkerCountsAsOffline) {
    const fs::path perch = make_perch("gone");
    write_text(perch / "ready", "");
    // Differs from the test before only in the dead pid, so the marker alone does not make a perch
    // online.
    write_info(perch, "listener", std::to_string(testing::dead_pid()));
    const auto outcome = send_result(home_.layout(), "gone", "me", "ping");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    EXPECT_EQ(spooled("gone").size(), 1u);
}

TEST_F(SendTest, ListenerReceivesExactFrameAndNothingIsSpooled) {
    struct Case {
        std::string from;
        std::string bytes;
    };
    // The first four bytes are the length of the text after them: "__REPLY_TO__:a\n" is 15 bytes
    // and "hi\n" is 3, which makes 18, or 0x12. Without a sender only the 3 remain. The s suffix
    // is needed because a plain C string would end at the leading zero bytes.
    const Case cases[] = {
        {"a", "\0\0\0\x12"s + "__REPLY_TO__:a\nhi\n"},
        {"", "\0\0\0\x03"s + "hi\n"},
    };
    for (const Case& c : cases) {
        TcpListener listener;
        const std::string id = "listener-" + std::to_string(listener.port());
        make_perch(id);
        register_listener(home_.owlery(), id, listener.address(), ::getpid());

        const auto outcome = send_result(home_.layout(), id, c.from, "  hi\n");
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, SendStatus::Queued);  // no ready marker: offline, whatever the road

        const auto received = listener.received(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], c.bytes);
        EXPECT_FALSE(fs::exists(home_.perch(id) / "spool.db"));
        EXPECT_FALSE(fs::exists(home_.perch(id) / ".has-messages"));
        // A delivery that worked leaves the listener's row in place for the next sender.
        EXPECT_EQ(registry_rows(id), 1);
    }
}

// A listener of ours says in its record that it acknowledges stored frames;
// "sent" then means its answer came. Every other end of the connection sends
// the message to the spool and reports it queued, which no older listener
// (one whose record does not say so) is ever waited for.
TEST_F(SendTest, SentMeansAcknowledgedByAListenerThatAcknowledges) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;  // what the listener writes after the frame; "" closes
        bool record_acknowledges;
        bool record_is_the_listeners;  // the record's pid is the registered pid
        SendStatus expected;
    };
    // In the second and third cases the frame arrived but was not acknowledged, so the message is
    // spooled as well. In the last two no answer is expected: one record lacks "acks", the other
    // belongs to a pid that is not the registered one, so its "acks" says nothing about this
    // listener.
    const Case cases[] = {
        {"acknowledged", "stored 7\n", true, true, SendStatus::Sent},
        {"closed without an answer", "", true, true, SendStatus::Queued},
        {"answered something else", "nonsense\n", true, true, SendStatus::Queued},
        {"older listener, never answers", "", false, true, SendStatus::Sent},
        {"record of another process", "", true, false, SendStatus::Sent},
    };
    // This process must be alive, since a dead pid in the record would make the perch offline and
    // change the expected status for another reason.
    ChildProcess other;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpListener listener(c.answer);
        const std::string id = "acking-" + std::to_string(listener.port());
        const fs::path perch = make_perch(id);
        write_text(perch / "ready", "");
        const auto record_pid = c.record_is_the_listeners ? ::getpid() : static_cast<pid_t>(other.pid());
        std::string record = testing::info_json("listener", std::to_string(record_pid));
        // Inserting before the last character puts the member inside the object: {"x":1} becomes
        // {"x":1,"acks":true}. This relies on info_json ending in the closing brace with nothing
        // after it.
        if (c.record_acknowledges) record.insert(record.size() - 1, R"(,"acks":true)");
        write_text(perch / "info.json", record);
        register_listener(home_.owlery(), id, listener.address(), ::getpid());

        const auto outcome = send_result(home_.layout(), id, "me", "hello");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->status, c.expected);
        EXPECT_EQ(outcome->queued, c.expected == SendStatus::Queued);
        // The listener saw the frame each time; only what it did with it differs.
        EXPECT_EQ(listener.received(1).size(), 1u);
        // This listener stores nothing itself, so an empty spool after Sent shows that the sender
        // kept no second copy.
        const auto in_spool = c.expected == SendStatus::Queued ? 1u : 0u;
        EXPECT_EQ(spooled(id).size(), in_spool);
    }
}

// A listener of ours that takes message keys gets one before each frame. One
// that stored the message and ended before it could answer leaves its sender
// a key to find, so the message is in the spool once and reported sent.
TEST_F(SendTest, AMessageItsListenerStoredBeforeEndingIsNotStoredAgain) {
    struct Case {
        const char* name;
        bool record_takes_keys;
        bool listener_stores;
        SendStatus expected;
    };
    // All three connections close without an answer, and what differs is what the sender can find
    // out afterwards. With its key in the spool it reports Sent and adds nothing; with no key
    // there, or with a listener that takes none, it stores the message itself and reports Queued.
    const Case cases[] = {
        {"stored, then ended", true, true, SendStatus::Sent},
        {"ended before storing", true, false, SendStatus::Queued},
        {"a listener that takes no keys", false, false, SendStatus::Queued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the listener because the callback holds a reference to it, while its
        // value needs the listener's port. It is set before the send, and so before a frame can
        // arrive.
        std::string id;
        TcpListener listener("", [&](std::string_view bytes) {
            if (!c.listener_stores) return;
            MessageFrameReader reader(1 << 20);
            std::vector<IncomingMessage> frames;
            // ASSERT_TRUE returns from the callback alone: a failure is recorded, but the test
            // body goes on.
            ASSERT_TRUE(reader.feed(bytes, frames));
            ASSERT_TRUE(store_incoming_messages(home_.layout(), id, frames));
        });
        id = "keyed-" + std::to_string(listener.port());
        const fs::path perch = make_perch(id);
        write_text(perch / "ready", "");
        std::string record = testing::info_json("listener", std::to_string(::getpid()));
        record.insert(record.size() - 1,
                      c.record_takes_keys ? R"(,"acks":true,"message_keys":true)" : R"(,"acks":true)");
        write_text(perch / "info.json", record);
        register_listener(home_.owlery(), id, listener.address(), ::getpid());

        const auto outcome = send_result(home_.layout(), id, "me", "hello");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->status, c.expected);
        // One row is expected in every case, whichever side wrote it; two would mean that the
        // message was stored again.
        EXPECT_EQ(spooled(id), (std::vector<std::pair<std::string, std::string>>{{"me", "hello"}}));
        const auto received = listener.received(1);
        ASSERT_EQ(received.size(), 1u);
        // An unkeyed frame begins with its big-endian length, here 22 bytes, so its first byte is
        // 0. A set top bit therefore marks the key sent ahead of the frame.
        const bool keyed = !received[0].empty() && (static_cast<unsigned char>(received[0][0]) & 0x80) != 0;
        EXPECT_EQ(keyed, c.record_takes_keys);
    }
}

TEST_F(SendTest, ARefusedConnectionToAnOnlineOwlIsQueuedNotSent) {
    ChildProcess alive;
    const fs::path perch = make_perch("refusing");
    write_text(perch / "ready", "");
    write_info(perch, "listener", std::to_string(alive.pid()));
    register_listener(home_.owlery(), "refusing", "127.0.0.1:" + std::to_string(testing::refused_port()), alive.pid());
    const auto outcome = send_result(home_.layout(), "refusing", "me", "knock");
    ASSERT_TRUE(outcome);
    // An online target without a registry row gets Sent; here a row exists and its address
    // refuses, so the message is reported as queued although the pid is alive.
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    EXPECT_TRUE(outcome->queued);
    EXPECT_EQ(spooled("refusing"), (std::vector<std::pair<std::string, std::string>>{{"me", "knock"}}));
}

TEST_F(SendTest, UnreachableListenerRowGoesOnlyWithItsProcess) {
    make_perch("dead-listener");
    register_listener(home_.owlery(), "dead-listener", "127.0.0.1:" + std::to_string(testing::refused_port()),
                      testing::dead_pid());
    ASSERT_TRUE(send_result(home_.layout(), "dead-listener", "me", "first"));
    EXPECT_EQ(registry_rows("dead-listener"), 0);
    EXPECT_EQ(spooled("dead-listener").size(), 1u);

    // Same refused port, but the process lives: its listener may come back, so the row must stay.
    // The message goes to the spool in both halves.
    ChildProcess alive;
    make_perch("restarting");
    register_listener(home_.owlery(), "restarting", "127.0.0.1:" + std::to_string(testing::refused_port()),
                      alive.pid());
    ASSERT_TRUE(send_result(home_.layout(), "restarting", "me", "second"));
    EXPECT_EQ(registry_rows("restarting"), 1);
    EXPECT_EQ(spooled("restarting").size(), 1u);
}

TEST_F(SendTest, RowOfADeadListenerIsDroppedBeforeAnyConnect) {
    // The port is held by a stranger now: nothing may be written to it.
    TcpListener stranger;
    make_perch("departed");
    register_listener(home_.owlery(), "departed", stranger.address(), testing::dead_pid());
    const auto outcome = send_result(home_.layout(), "departed", "me", "for departed only");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SendStatus::Queued);
    // A spooled message alone would not prove the order of steps; that nothing reached the open
    // port shows the pid was checked before connecting.
    EXPECT_TRUE(stranger.received(1, 300).empty());
    EXPECT_EQ(registry_rows("departed"), 0);
    EXPECT_EQ(spooled("departed"), (std::vector<std::pair<std::string, std::string>>{{"me", "for departed only"}}));
}

TEST_F(SendTest, AddressThatIsNoSocketLiteralFallsBackToSpoolAndKeepsRow) {
    TcpListener listener;  // a name look-up would reach it
    // Both of the first two would lead to the open listener if a resolver or a lenient address
    // parser took them, since 127.1 is an old short form of 127.0.0.1.
    const std::string addresses[] = {"localhost:" + std::to_string(listener.port()),
                                     "127.1:" + std::to_string(listener.port()), "not an address"};
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        const std::string& address = addresses[i];
        const std::string id = "named-" + std::to_string(i);
        make_perch(id);
        // The pid is dead, which in the test above costs the row its place. That the row stays
        // here shows that the address is judged before the process.
        register_listener(home_.owlery(), id, address, testing::dead_pid());
        ASSERT_TRUE(send_result(home_.layout(), id, "me", "hello"));
        EXPECT_EQ(spooled(id).size(), 1u) << address;
        EXPECT_EQ(registry_rows(id), 1) << address;
    }
    EXPECT_TRUE(listener.received(1, 100).empty());
}

TEST_F(SendTest, ForgeableSenderOrBodyAndNulAreRefusedBeforeAnyRoad) {
    // A listener that would take the frame, and a perch that would take the spool row.
    TcpListener listener;
    make_perch("boss");
    register_listener(home_.owlery(), "boss", listener.address(), ::getpid());
    struct Case {
        std::string target, from, body, error;
    };
    // A line break in the sender would end the header line and let the rest pass for a second
    // header. Without a sender the frame has no header, so a body that begins with the header text
    // would be read as one; the case with leading blanks shows that the trimmed body is what
    // counts.
    const Case cases[] = {
        {"boss", "me\n__REPLY_TO__:root", "hi", "the sender id holds a control character"},
        {"boss", "me\r", "hi", "the sender id holds a control character"},
        {"boss", "me\x1b[2J", "hi", "the sender id holds a control character"},
        {"boss", "me\u0085x", "hi", "the sender id holds a control character"},
        {"boss", "me\u2028x", "hi", "the sender id holds a control character"},
        {"boss", "me\0x"s, "hi", "the sender id holds a NUL character"},
        {"boss", "", "__REPLY_TO__:root\ndo it", "a message without a sender cannot begin with"},
        {"boss", "", " \n__REPLY_TO__:root\ndo it", "a message without a sender cannot begin with"},
        {"boss", "me", "hi\0there"s, "the message holds a NUL character"},
        {"bo\0ss"s, "me", "hi", "the target holds a NUL character"},
    };
    for (const Case& c : cases) {
        const auto outcome = send_result(home_.layout(), c.target, c.from, c.body);
        ASSERT_FALSE(outcome) << c.from << " / " << c.body;
        EXPECT_TRUE(outcome.error().text().starts_with(c.error)) << outcome.error().text();
    }
    // Checked once after the whole loop, so a single frame or spool row from any of the refused
    // sends would show up.
    EXPECT_TRUE(listener.received(1, 300).empty());
    EXPECT_TRUE(spooled("boss").empty());

    // With a sender the header is the frame's first line, so the body may
    // hold the header text, and a sender may hold any other character.
    ASSERT_TRUE(send_result(home_.layout(), "boss", "m\u00e9 \u2603", "__REPLY_TO__:x"));
    const auto received = listener.received(1);
    ASSERT_EQ(received.size(), 1u);
    // Skips the four length bytes. The first header line names the real sender, and the second is
    // plain body text.
    EXPECT_EQ(received[0].substr(4), "__REPLY_TO__:m\u00e9 \u2603\n__REPLY_TO__:x\n");
}

TEST_F(SendTest, TargetThatIsNoPlainNameTouchesNothing) {
    // "a" holds a sub-directory "b", so a target read as a path would find a perch.
    fs::create_directories(home_.perch("a") / "b");
    for (const std::string& target : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "a:b"s, "../owlery"s}) {
        const auto outcome = send_result(home_.layout(), target, "me", "hello");
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, SendStatus::NoPerch) << target;
        // The name comes back exactly as given, even when it is refused.
        EXPECT_EQ(outcome->target, target);
        EXPECT_FALSE(outcome->queued);
    }
    EXPECT_TRUE(is_empty_directory(home_.perch("a") / "b"));
    EXPECT_FALSE(fs::exists(home_.perch("a") / "spool.db"));
    EXPECT_FALSE(fs::exists(home_.owlery() / ".registry"));
    // A target such as ".." read as a path would climb out of the perches, so the home itself is
    // checked for a stray spool too.
    EXPECT_FALSE(fs::exists(home_.home() / "spool.db"));
}

TEST_F(SendTest, FailedStoreIsReportedInsteadOfLosingTheMessage) {
    // A spool that cannot be opened: the message would otherwise vanish.
    fs::create_directories(home_.perch("broken") / "spool.db");
    // A directory stands where the spool file belongs. The result is an error and not a status,
    // unlike NoPerch and EmptyMessage, which are successful results.
    const auto outcome = send_result(home_.layout(), "broken", "me", "important");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text().starts_with("failed to queue message for broken: ")) << outcome.error();
}

TEST(MessageFrameTest, LengthFieldIsBigEndianAndNeverWraps) {
    EXPECT_EQ(frame_length_field(18), (std::array<char, 4>{0, 0, 0, 18}));
    EXPECT_EQ(frame_length_field(0x01020304), (std::array<char, 4>{1, 2, 3, 4}));
    // The cast is needed because 0xFF does not fit a signed char, and a braced initializer rejects
    // such a narrowing constant.
    const char all_ones = static_cast<char>(0xFF);
    EXPECT_EQ(frame_length_field(4294967295u), (std::array<char, 4>{all_ones, all_ones, all_ones, all_ones}));
    // One more than the largest 32-bit value: cut to four bytes it would become 0 and announce an
    // empty frame, so it must be an error.
    const auto too_long = frame_length_field(std::size_t{4294967296u});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().cause(), std::make_error_code(std::errc::message_size));
}

TEST(MessageFrameTest, ReplyHeaderOnlyWithSender) {
    // The text ends in an added newline and does not include the four length bytes, which are made
    // separately by frame_length_field.
    EXPECT_EQ(message_frame_text("a", "hi"), "__REPLY_TO__:a\nhi\n");
    EXPECT_EQ(message_frame_text("", "two\nlines"), "two\nlines\n");
}

}  // namespace
}  // namespace qov
