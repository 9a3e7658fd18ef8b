// The owl front end on a terminal: a pseudo-terminal made by script(1).

#include "support/program_run.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Finished = qov::testing::ProgramRun;
using qov::testing::run_program;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_text;

// The terminal view runs under a pseudo-terminal made by script(1).
Finished on_terminal(const std::string& command_line, bool no_colour) {
    const std::string command = std::string(no_colour ? "NO_COLOR=1 " : "NO_COLOR= ") +
                                qov::testing::program_beside_tests("owl").string() + " " + command_line;
    return run_program({"/usr/bin/script", "-qec", command, "/dev/null"});
}

TEST(OwlCliTerminal, GetsTablesAndColourUnlessNoColorIsSet) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_owl("OWL", std::nullopt);
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    fs::create_directories(home.perch("bird"));
    write_text(home.perch("bird") / "info.json",
               R"({"owl_id":"bird","started":"","mode":"","pid":"x","session_id":"","state":"listener"})");

    const Finished doctor = on_terminal("doctor", false);
    EXPECT_NE(doctor.out.find("qov layout"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("\x1b["), std::string::npos);
    EXPECT_EQ(doctor.out.find("{\"checks\""), std::string::npos);

    const Finished plain = on_terminal("doctor", true);
    EXPECT_NE(plain.out.find("[fail]"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("\x1b["), std::string::npos);

    const Finished listed = on_terminal("list", true);
    EXPECT_NE(listed.out.find("ID"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("bird"), std::string::npos);
    EXPECT_NE(listed.out.find("offline"), std::string::npos);

    const Finished forced = on_terminal("--json list", true);
    EXPECT_NE(forced.out.find(R"({"online":[],"offline":[{"id":"bird")"), std::string::npos) << forced.out;
}

TEST(OwlCliTerminal, ControlCharactersInWhatItShowsAreEscaped) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_owl("OWL", std::nullopt);
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    // A title change, a bell, a line feed and a CSI in perch names; the view
    // must print them as text, not obey them.
    for (const std::string id : {"evil\x1b]0;pwned\x07", "two\nlines", "csi\u009b31m"}) {
        write_text(home.perch(id) / "ready", "");
    }
    const Finished listed = on_terminal("list", true);
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x07'), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("\u009b"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("evil\\x1b]0;pwned\\x07"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("two\\nlines"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("csi\\u009b31m"), std::string::npos) << listed.out;

    // JSON keeps its own escaping.
    const Finished json = on_terminal("--json list", true);
    EXPECT_NE(json.out.find(R"("id":"two\nlines")"), std::string::npos) << json.out;
}

// What the shell gives a command whose output it sends to a full device.
Finished with_full_output(const std::string& command_line) {
    return run_program(
        {"/bin/sh", "-c", qov::testing::program_beside_tests("owl").string() + " " + command_line + " >/dev/full"});
}

TEST(OwlCliOutput, OutcomeThatCannotBeWrittenIsReportedAfterTheEffect) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_owl("OWL", std::nullopt);
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::create_directories(home.perch("bird"));
    const Finished run = with_full_output("send bird hi");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("error: cannot write the outcome: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    // The message was stored all the same.
    qov::testing::SqliteFile spool(home.perch("bird") / "spool.db");
    EXPECT_EQ(spool.text("SELECT body FROM messages"), "hi");
}

// OWL is read one way by every command that reads it: set but not UTF-8 is
// neither unset (sending as nobody) nor a wrong id, and touches nothing.
TEST(OwlCliEnvironment, OwlThatIsNotUtf8IsTheSameUsageErrorForEveryCommand) {
    TempHomeInEnvironment home;
    ScopedEnvironment bad_owl("OWL", std::string("h\xFFwk"));
    fs::create_directories(home.perch("bird"));
    const std::vector<std::vector<std::string>> commands{
        {"send", "bird", "hi"}, {"inbox"}, {"ack", "--all"}, {"reply", "1", "hi"}, {"ring", "bird", "hi"}, {"whoami"},
    };
    for (auto arguments : commands) {
        SCOPED_TRACE(arguments.front());
        arguments.insert(arguments.begin(), qov::testing::program_beside_tests("owl").string());
        const Finished run = run_program(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: OWL is not valid UTF-8 text\nRun 'owl --help' for usage.\n");
    }
    EXPECT_FALSE(fs::exists(home.perch("bird") / "spool.db"));
}

}  // namespace
