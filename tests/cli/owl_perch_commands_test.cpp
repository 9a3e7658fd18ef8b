// The owl's own commands through the real binary: inbox, ack, reply, whoami
// and ring, their JSON, their errors and exit statuses.

#include "platform/path_text.h"
#include "platform/processes.h"
#include "support/perch_records.h"
#include "support/program_run.h"
#include "support/sqlite_file.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qov::testing::ScopedEnvironment;
using qov::testing::SqliteFile;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_info;
using qov::testing::write_text;
using Finished = qov::testing::ProgramRun;
using Clock = std::chrono::steady_clock;

// The arguments are taken by value, so putting the program's path in front leaves the caller's
// list alone, and a case table can be reused. The input is the text the command reads when no
// argument carries the body, as the reply test does.
Finished owl(std::vector<std::string> arguments, const std::string& input = {}) {
    // UTF-8 rather than path::string(), which on Windows converts to the active code page and can
    // fail on, or lose, letters outside it.
    arguments.insert(arguments.begin(), qov::platform::path_to_utf8(qov::testing::program_beside_tests("owl")));
    return qov::testing::run_program(arguments, input);
}

// Ends owl after a minute: a safety net far past the moment the command must
// end, so that one that waits for the ten minutes it is given, or past its
// limit, fails the test instead of holding it.
Finished owl_within_a_minute(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), qov::platform::path_to_utf8(qov::testing::program_beside_tests("owl")));
    return qov::testing::run_program_within(arguments, std::chrono::seconds(60));
}

// The process number as JSON text, a bare number. It is the test's own, and the test outlives each
// command it runs, so the number names a running process for as long as a command may look.
std::string pid_json() { return std::to_string(qov::platform::current_process_id()); }

// The commands run as separate processes and find the temporary home through the environment they
// inherit. The tests look into the same home directly, so that what a command printed can be
// checked against what it left on disk.
class OwlPerchCommands : public ::testing::Test {
protected:
    // An owl with a perch and a record, offline: sends to it are queued.
    void make_offline(const std::string& id, const std::string& state = "listener") {
        // The last argument is JSON text, hence the inner quotes: the string "x" stands where the
        // timeout test puts a process number, so this record names no running process.
        write_info(home.perch(id), state, "\"x\"");
    }

    // A failed ASSERT leaves this helper only, not the test that called it: the test goes on and
    // its later checks fail too. An empty sender is passed on as it is and gives a message from
    // nobody.
    void send(const std::string& target, const std::string& from, const std::string& body) {
        const Finished run = owl({"send", target, body, "--from", from});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Opens the spool for one query and closes it at the end of the statement, so the test holds
    // no connection while the next command runs.
    std::string spool_text(const std::string& id, const std::string& sql) {
        return SqliteFile(home.perch(id) / "spool.db").text(sql);
    }

    TempHomeInEnvironment home;
    // Takes OWL out of the environment, so that a value set in the shell running the tests cannot
    // supply an id. The "no owl id" and "OWL is not set" cases depend on it.
    ScopedEnvironment no_owl{"OWL", std::nullopt};
};

TEST_F(OwlPerchCommands, InboxReadsWithoutChangingAnythingAndAckTakesWhatItPrinted) {
    make_offline("bird");
    send("bird", "cat", "one");
    send("bird", "", "two\nlines");
    // Stops just before the value of created_at, which differs from run to run; the output is
    // compared with it as a prefix.
    const std::string head = R"({"owl_id":"bird","messages":[{"id":1,"from":"cat","body":"one","created_at":)";

    // The second round must print what the first did: a read that marked its messages would come
    // back empty here.
    for (int i = 0; i < 2; ++i) {
        const Finished read = owl({"inbox", "--id", "bird"});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out.rfind(head, 0), 0u) << read.out;
        // In a raw string the \n is a backslash and a letter: the line break in the body has to
        // come out escaped, which keeps the whole outcome on one line.
        EXPECT_NE(read.out.find(R"({"id":2,"from":"","body":"two\nlines","created_at":)"), std::string::npos);
    }

    // From here to the end of the test OWL names the reader, and the commands leave out --id.
    ScopedEnvironment owl_bird("OWL", "bird");
    // --after leaves out the id it is given: after 1, with a limit of 1, message 2 is what
    // remains.
    const Finished limited = owl({"inbox", "--after", "1", "--limit", "1"});
    EXPECT_EQ(limited.out.find(R"("id":1)"), std::string::npos) << limited.out;
    EXPECT_NE(limited.out.find(R"("id":2)"), std::string::npos);

    // Must start with message 1 again, since neither the plain reads nor the limited one took
    // anything.
    const Finished taken = owl({"inbox", "--ack"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out.rfind(head, 0), 0u) << taken.out;
    EXPECT_EQ(owl({"inbox"}).out, "{\"owl_id\":\"bird\",\"messages\":[]}\n");
    // The marker goes with the last waiting message; one left behind would announce mail that is
    // not there.
    EXPECT_FALSE(fs::exists(home.perch("bird") / ".has-messages"));
    EXPECT_EQ(owl({"list"}).out.find(R"("pending":2)"), std::string::npos);
}

TEST_F(OwlPerchCommands, ExpiredMessagesAreNotShown) {
    make_offline("bird");
    send("bird", "cat", "stale");
    send("bird", "cat", "fresh");
    // Ages the message in the file instead of waiting: created at second 100 with 5 seconds to
    // live, it ended at second 105 of the Unix epoch. Id 1 is "stale", the first one stored.
    SqliteFile(home.perch("bird") / "spool.db")
        .execute("UPDATE messages SET ttl_seconds = 5, created_at = 100 WHERE id = 1");
    const Finished read = owl({"inbox", "--id", "bird"});
    EXPECT_EQ(read.out.find("stale"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("fresh"), std::string::npos);
}

TEST_F(OwlPerchCommands, AckIsIdempotentAndRefusesUnknownIdsWhole) {
    make_offline("bird");
    for (const char* body : {"a", "b", "c", "d"}) send("bird", "cat", body);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The order matters, as all cases work on one spool. Messages 1 and 2 are taken, then 2 is
    // reported as already taken. The unknown 9 makes the third case fail whole, so 3 is still
    // waiting and --through 3 takes it, without listing 1 and 2 again. --all then finds only 4,
    // and the last case nothing, which is still a success.
    const std::vector<Case> cases{
        {{"ack", "1", "2", "--id", "bird"},
         0,
         R"({"owl_id":"bird","acked":[1,2],"already":[]})"
         "\n",
         ""},
        {{"ack", "2", "--id", "bird"},
         0,
         R"({"owl_id":"bird","acked":[],"already":[2]})"
         "\n",
         ""},
        {{"ack", "3", "9", "--id", "bird"}, 1, "", "error: owl bird has no message 9\n"},
        {{"ack", "--through", "3", "--id", "bird"},
         0,
         R"({"owl_id":"bird","acked":[3],"already":[]})"
         "\n",
         ""},
        {{"ack", "--all", "--id", "bird"},
         0,
         R"({"owl_id":"bird","acked":[4],"already":[]})"
         "\n",
         ""},
        {{"ack", "--all", "--id", "bird"},
         0,
         R"({"owl_id":"bird","acked":[],"already":[]})"
         "\n",
         ""},
    };
    for (const auto& c : cases) {
        const Finished run = owl(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[1] << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(OwlPerchCommands, MisuseAndMissingThingsEndWithTheirStatus) {
    make_offline("bird");
    // Becomes message 1, the one without a sender that the first reply case needs.
    send("bird", "", "anonymous");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err_start;
    };
    // Status 2 goes with arguments that cannot be used as given, status 1 with a well-formed
    // command that cannot be carried out. The expected text is only a beginning, so a bare "error:
    // " leaves the rest of the wording open.
    const std::vector<Case> cases{
        {{"inbox"}, 2, "error: no owl id: give --id ID or set OWL\n"},
        {{"inbox", "--id", "a/b"}, 2, "error: --id is not a plain owl id: \"a/b\"\n"},
        {{"inbox", "--id", "ghost"}, 1, "error: owl ghost has no perch\n"},
        {{"inbox", "--id", "bird", "--limit", "0"}, 2, "error: "},
        {{"ack", "--id", "bird"}, 2, "error: ack takes message ids"},
        {{"ack", "1", "--all", "--id", "bird"}, 2, "error: ack takes message ids"},
        {{"ack", "1", "--id", "ghost"}, 1, "error: owl ghost has no perch\n"},
        {{"reply", "1", "hello", "--id", "bird"}, 1, "error: message 1 names no sender to reply to\n"},
        {{"reply", "5", "hello", "--id", "bird"}, 1, "error: owl bird has no message 5\n"},
        {{"whoami"}, 1, "error: OWL is not set\n"},
        {{"ring", "bird", "hi"}, 2, "error: no owl id: give --from ID or set OWL\n"},
        {{"ring", "bird", "hi", "--from", "bird"}, 1, "error: an owl cannot ring itself\n"},
    };
    for (const auto& c : cases) {
        const Finished run = owl(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << " " << c.arguments[1] << ": " << run.err;
        EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Reading created nothing for the owl without a perch.
    EXPECT_FALSE(fs::exists(home.perch("ghost")));
}

TEST_F(OwlPerchCommands, WhoamiNamesOwlAndWhetherItsRecordIsLive) {
    // The two records differ only in their state, "live" against "listener", so is_live must come
    // from there. The third id, "nobody", has no perch at all and still gets an answer with status
    // 0.
    make_offline("alive", "live");
    make_offline("idle", "listener");
    struct Case {
        std::string owl;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{{"alive", R"({"owl_id":"alive","is_live":true})"},
                                           {"idle", R"({"owl_id":"idle","is_live":false})"},
                                           {"nobody", R"({"owl_id":"nobody","is_live":false})"}}) {
        // Set anew in each round and put back at its end, so no name carries over to the next
        // case.
        ScopedEnvironment named("OWL", c.owl);
        const Finished run = owl({"whoami"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out + "\n");
    }
}

TEST_F(OwlPerchCommands, ReplyAnswersTheSenderAndTakesTheMessage) {
    make_offline("bird");
    make_offline("cat");
    send("bird", "cat", "question");
    // No body among the arguments, so the answer comes from the input. Its final line break is
    // dropped: the spool holds "the answer".
    const Finished run = owl({"reply", "1", "--id", "bird"}, "the answer\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"target":"cat","status":"queued","queued":true})"
                       "\n");
    EXPECT_EQ(spool_text("cat", "SELECT from_id || ':' || body FROM messages"), "bird:the answer");
    EXPECT_EQ(spool_text("bird", "SELECT delivered FROM messages WHERE id = 1"), "1");

    // An answer that goes nowhere leaves the message waiting.
    send("bird", "cat", "another");
    // Two blanks count as no message. The command must not mark message 2 as delivered when
    // nothing reached the cat.
    EXPECT_EQ(owl({"reply", "2", "  ", "--id", "bird"}).out,
              R"({"target":"cat","status":"empty_message","queued":false})"
              "\n");
    EXPECT_EQ(spool_text("bird", "SELECT delivered FROM messages WHERE id = 2"), "0");
}

TEST_F(OwlPerchCommands, RingFollowsSendsRoadsWithoutWaitingWhenNoAnswerCanCome) {
    make_offline("bird");
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // Each ring may wait ten minutes but is ended after one, so a ring that waits for an answer in
    // any of these cases fails the test.
    const std::vector<Case> cases{
        {{"ring", "bird", "hello", "--from", "me", "--timeout", "600"},
         R"({"target":"bird","status":"queued","reply":null})"},
        {{"ring", "nowhere", "hello", "--from", "me", "--timeout", "600"},
         R"({"target":"nowhere","status":"no_perch","reply":null})"},
        {{"ring", "bird", " ", "--from", "me", "--timeout", "600"},
         R"({"target":"bird","status":"empty_message","reply":null})"},
    };
    for (const auto& c : cases) {
        const Finished run = owl_within_a_minute(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out + "\n");
    }
    EXPECT_EQ(spool_text("bird", "SELECT from_id || ':' || body FROM messages"), "me:hello");
}

TEST_F(OwlPerchCommands, RingWithoutAnAnswerEndsAtItsTimeoutWithNoReply) {
    qov::testing::TcpListener listener;
    // The record with a running process, the ready file and the registered address together
    // present "quiet" as a listening owl, so the ring goes over the socket instead of into the
    // spool. The listener takes the frame and never answers.
    write_info(home.perch("quiet"), "listener", pid_json());
    write_text(home.perch("quiet") / "ready", "");
    qov::testing::register_listener(home.owlery(), "quiet", listener.address(), qov::platform::current_process_id());

    const auto started = Clock::now();
    const Finished run = owl_within_a_minute({"ring", "quiet", "ping", "--from", "me", "--timeout", "0.5"});
    const auto took = Clock::now() - started;
    EXPECT_EQ(run.status, 0) << run.err;
    // The status is the same as for a ring that was answered; only the null reply tells that the
    // time ran out.
    EXPECT_EQ(run.out, R"({"target":"quiet","status":"sent_and_replied","reply":null})"
                       "\n");
    // Only the lower bound is measured, since a busy machine can stretch the time. The one-minute
    // limit covers the other side.
    EXPECT_GE(took, std::chrono::milliseconds(500));
    const auto frames = listener.received(1);
    ASSERT_EQ(frames.size(), 1u);
    // The first 4 bytes are the length of the frame. The text after them names the sender on its
    // first line and ends the body with a line break.
    EXPECT_EQ(frames[0].substr(4), "__REPLY_TO__:me\nping\n");
    EXPECT_TRUE(fs::is_directory(home.perch("me")));  // where an answer would have landed
}

TEST_F(OwlPerchCommands, InboxWaitAnswersAtOnceWhenAMessageWaitsAndEmptyAtItsEnd) {
    make_offline("bird");
    const auto started = Clock::now();
    const Finished empty = owl({"inbox", "--id", "bird", "--wait", "0.4"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "{\"owl_id\":\"bird\",\"messages\":[]}\n");
    // Proves that the empty answer came after the full wait and not at once.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));

    send("bird", "cat", "here");
    // With a message already there, the ten-minute wait must not begin: sleeping first would run
    // into the one-minute limit.
    const Finished waiting = owl_within_a_minute({"inbox", "--id", "bird", "--wait", "600", "--ack"});
    EXPECT_EQ(waiting.status, 0) << waiting.err;
    EXPECT_NE(waiting.out.find("here"), std::string::npos);
}

}  // namespace
