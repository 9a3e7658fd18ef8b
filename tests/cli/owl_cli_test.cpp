// The owl front end through its real binary: JSON and statuses, usage errors,
// bodies from standard input, the sender default.

#include "common/sqlite_connection.h"
#include "platform/path_text.h"
#include "support/program_run.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qov::testing::read_text;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_text;

using Finished = qov::testing::ProgramRun;

// The program's path goes in front of the arguments, so callers write only what follows `owl`.
Finished owl(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), qov::platform::path_to_utf8(qov::testing::program_beside_tests("owl")));
    return qov::testing::run_program(arguments, input);
}

class OwlCli : public ::testing::Test {
protected:
    TempHomeInEnvironment home;
    // An OWL inherited from the surrounding shell would become the default sender, so it is unset
    // here; a test that needs one sets it in a narrower scope.
    ScopedEnvironment no_owl{"OWL", std::nullopt};
};

// A missing perch or an empty body is an answer, not a failure: the JSON reports it and the status
// stays 0.
TEST_F(OwlCli, EveryCommandPrintsItsJsonWithStatusZero) {
    fs::create_directories(home.perch("bird"));
    struct Case {
        std::vector<std::string> arguments;
        std::string json;
    };
    // The cases share one home, where bird is only a bare directory: enough for `stop --all` to
    // name it, not enough for `list --online`. Stopping ghost, which has no perch, is reported as
    // stopped too.
    const std::vector<Case> cases{
        {{"send", "nobody", "hello"}, R"({"target":"nobody","status":"no_perch","queued":false})"},
        {{"send", "bird", "   "}, R"({"target":"bird","status":"empty_message","queued":false})"},
        {{"list", "--online"}, R"({"online":[],"offline":[]})"},
        {{"stop", "ghost"}, R"({"stopped":["ghost"],"mode":"single"})"},
        {{"stop", "--all"}, R"({"stopped":["bird"],"mode":"all"})"},
    };
    for (const auto& c : cases) {
        const Finished run = owl(c.arguments);
        EXPECT_EQ(run.status, 0) << c.json << run.err;
        EXPECT_EQ(run.out, c.json + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(OwlCli, DoctorPrintsItsRowsAndSucceedsWhateverTheyFind) {
    const Finished run = owl({"doctor"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The fresh home fails this check, which shows that a failed row does not change the exit
    // status.
    EXPECT_NE(run.out.find(R"({"checks":[{"name":"qov layout","status":"fail")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("pass_count":)"), std::string::npos);
}

TEST_F(OwlCli, BodyComesFromStandardInputWhenOmittedOrDash) {
    write_text(home.perch("bird") / "info.json",
               R"({"owl_id":"bird","started":"","mode":"","pid":"x","session_id":"","state":"listener"})");
    // Each round queues one message, first with the body left out and then with a dash, which
    // makes the pending count of 2 below.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"send", "bird"}, std::vector<std::string>{"send", "bird", "-"}}) {
        const Finished run = owl(arguments, "line one\nline two\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, R"({"target":"bird","status":"queued","queued":true})"
                           "\n");
    }
    const Finished listed = owl({"list"});
    EXPECT_NE(listed.out.find(R"("id":"bird","pending":2)"), std::string::npos) << listed.out;
}

// Three sends cover the precedence: OWL alone gives hawk, --from beats OWL and gives crow, and
// neither gives an empty sender.
TEST_F(OwlCli, SenderDefaultsToOwlAndFromOverridesIt) {
    fs::create_directories(home.perch("bird"));
    {
        ScopedEnvironment owl_variable("OWL", "hawk");
        ASSERT_EQ(owl({"send", "bird", "one"}).status, 0);
        ASSERT_EQ(owl({"send", "bird", "two", "--from", "crow"}).status, 0);
    }
    ASSERT_EQ(owl({"send", "bird", "three"}).status, 0);
    auto spool = qov::SqliteConnection::open(home.perch("bird") / "spool.db");
    ASSERT_TRUE(spool.has_value());
    auto rows = spool->prepare("SELECT from_id, body FROM messages ORDER BY id");
    ASSERT_TRUE(rows.has_value());
    std::string seen;
    // A failed step ends the loop as the last row does, and the comparison below then catches the
    // absent rows. A "?" would mark a column without text, apart from the third message's empty
    // sender.
    while (rows->step().value_or(false))
        seen += rows->column_text(0).value_or("?") + ":" + rows->column_text(1).value_or("?") + "\n";
    EXPECT_EQ(seen, "hawk:one\ncrow:two\n:three\n");
}

// A line feed or an escape in the sender id is refused, whether it comes from --from or from OWL.
// Without a sender, the body itself may not begin with the reply marker.
TEST_F(OwlCli, SenderThatCouldForgeTheHeaderIsRefused) {
    fs::create_directories(home.perch("bird"));
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> owl_variable;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"send", "bird", "hi", "--from", "me\n__REPLY_TO__:root"},
         std::nullopt,
         "error: the sender id holds a control character"},
        {{"send", "bird", "hi"}, "me\x1b]0;x\x07", "error: the sender id holds a control character"},
        {{"send", "bird", "__REPLY_TO__:root"}, std::nullopt, "error: a message without a sender cannot begin with"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment owl_variable("OWL", c.owl_variable);
        const Finished run = owl(c.arguments);
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only there, so this tests for a prefix.
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    }
    // No spool means the refusal came before anything was stored.
    EXPECT_FALSE(fs::exists(home.perch("bird") / "spool.db"));
}

// Status 2 marks a command line that is wrong in itself; an operation that fails gives 1.
TEST_F(OwlCli, UsageErrorsEndWithStatusTwoAndAHint) {
    const std::vector<std::vector<std::string>> cases{
        {"bogus"}, {"list", "--bogus"}, {"send"}, {"list", "extra"}, {"stop", "a", "b"}, {"send", "a", "b", "--from"},
    };
    for (const auto& arguments : cases) {
        const Finished run = owl(arguments);
        EXPECT_EQ(run.status, 2) << arguments.front();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("owl --help"), std::string::npos) << run.err;
    }
    const Finished bare = owl({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("send"), std::string::npos);
}

TEST_F(OwlCli, HelpAndVersionGoToStandardOutput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"help"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"send", "--help"}, std::vector<std::string>{"--version"}}) {
        const Finished run = owl(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(run.out.empty());
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(OwlCli, HelpCommandPrintsTheSameUsageAsTheHelpOption) {
    const Finished option = owl({"--help"});
    const Finished command = owl({"help"});
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(command.out, option.out);
    EXPECT_TRUE(command.out.starts_with("Find and message the other agent sessions")) << command.out;
    EXPECT_EQ(command.out.find("owl help [OPTIONS]"), std::string::npos) << command.out;
    for (const char* name : {"send", "list", "stop", "doctor", "help"}) {
        // The line feed and the spaces tie each name to the start of an indented row, so a mention
        // in running text does not count.
        EXPECT_NE(command.out.find("\n  " + std::string(name) + " "), std::string::npos) << name << "\n" << command.out;
    }
}

TEST_F(OwlCli, OperationErrorsEndWithStatusOneAndNothingOnStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        std::string input;
    };
    // A bare `stop` counts as a failed operation, hence 1 and not 2. Bird has no perch here, so
    // the second case also shows that the body is checked before a missing perch could answer
    // no_perch with status 0.
    const std::vector<Case> cases{
        {{"stop"}, "error: stop requires an ID or --all\n", ""},
        {{"send", "bird", "-"}, "error: the message is not valid UTF-8 text\n", "bad \xff byte"},
    };
    for (const auto& c : cases) {
        const Finished run = owl(c.arguments, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
    const Finished bad_id = owl({"stop", "a/b"});
    EXPECT_EQ(bad_id.status, 1);
    EXPECT_EQ(bad_id.out, "");
}

TEST_F(OwlCli, HomeThatCannotBeCreatedIsAnErrorNotACrash) {
    write_text(home.root() / "file", "x");
    // A regular file stands where the home directory should be, so nothing can be created beneath
    // it.
    ScopedEnvironment broken("QOV_HOME", (home.root() / "file").string());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"doctor"},
          std::vector<std::string>{"send", "a", "b"}, std::vector<std::string>{"stop", "--all"}}) {
        const Finished run = owl(arguments);
        EXPECT_EQ(run.status, 1) << arguments.front();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("error: Failed to create owlery directory: ", 0), 0u) << run.err;
    }
}

TEST_F(OwlCli, BadTargetsAndHugeBodiesNeverCrash) {
    // When sending, an empty id, one with a separator and the parent directory count as a missing
    // perch with status 0, whereas `stop a/b` is an error.
    for (const std::string& target : {std::string(""), std::string("a/b"), std::string("..")}) {
        const Finished run = owl({"send", target, "hi"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(R"("status":"no_perch")"), std::string::npos);
    }
    fs::create_directories(home.perch("bird"));
    // The body is 8388608 bytes and goes in by standard input, since systems such as Linux refuse
    // a single argument of that size.
    const Finished huge = owl({"send", "bird"}, std::string(8 << 20, 'x'));
    EXPECT_EQ(huge.status, 0) << huge.err;
    EXPECT_NE(huge.out.find(R"("status":"queued")"), std::string::npos);
}

}  // namespace
