// `owl setup` on real files in a temporary HOME: the user's own hooks,
// servers and comments kept, a second run changing nothing, the backup made
// once, a file it cannot read left alone, --dry-run writing nothing, --remove
// giving the file back byte for byte, the hosts found by their programs and
// folders, and a host's own `mcp add` run (a stub on PATH records it).

#include "support/program_run.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qov::testing::ProgramRun;
using qov::testing::read_text;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHome;
using qov::testing::write_text;

// A HOME of its own, and a PATH holding only the stubs a test makes.
class OwlSetup : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it and the variables from those paths.
    // Members go in reverse order, so the environment is put back before the folder object is
    // destroyed.
    TempHome temp;
    fs::path home = temp.root() / "user";
    fs::path stubs = temp.root() / "stubs";
    ScopedEnvironment home_variable{"HOME", home.string()};
    // With nothing else on PATH, hosts installed on the machine running the tests stay unseen. The
    // owl itself is started by its full path, and the stubs need only /bin/sh and its built-in
    // printf.
    ScopedEnvironment path_variable{"PATH", stubs.string()};
    // A CODEX_HOME from the developer's shell could lead the setup to real settings outside the
    // temporary HOME.
    ScopedEnvironment codex_home{"CODEX_HOME", std::nullopt};

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(stubs);
    }

    // Puts the program and "setup" in front and --json behind, so a test lists only the options it
    // is about and can parse the output with outcome().
    ProgramRun setup(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {qov::testing::program_beside_tests("owl").string(), "setup"});
        arguments.push_back("--json");
        return qov::testing::run_program(arguments);
    }

    // A program on PATH that writes its arguments, one a line, to NAME.args.
    void stub(const std::string& name) {
        // The shell repeats the printf format for each argument, and the quoted "$@" keeps an
        // argument with blanks whole. Each run overwrites the record, and a missing record means
        // that the stub was never run.
        const fs::path program = stubs / name;
        write_text(program,
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (temp.root() / (name + ".args")).string() + "\"\n");
        // A newly written text file is not executable, and the stub could not be run as a program
        // without this.
        fs::permissions(program, fs::perms::owner_all);
    }

    std::string stub_arguments(const std::string& name) { return read_text(temp.root() / (name + ".args")); }
};

// Output that is not JSON makes the parser throw, which ends the test as a failure. For a failed
// run, check the status first, so that its error text is shown.
json outcome(const ProgramRun& run) { return json::parse(run.out); }

// One host's files and what to look for in them. The settings and the server entry share a file
// for codex and gemini, but not for claude, so the two paths are kept apart.
struct HostCase {
    std::string host;
    std::string folder;     // under HOME
    std::string settings;   // the file holding the user's own hooks, under HOME
    std::string original;   // its content
    std::string user_line;  // a line of the user's that must stay
    std::string server_file;
    std::string server_text;  // how owl's server reads there
};

// Indented by four blanks and closed with a line break, while the gemini text below uses two
// blanks and ends without one. A removal that merely wrote the JSON out again in one fixed style
// could not give both back.
const std::string claude_settings = R"({
    "model": "opus",
    "hooks": {
        "Stop": [
            {
                "hooks": [
                    {
                        "type": "command",
                        "command": "my-own-stop-hook"
                    }
                ]
            }
        ]
    }
}
)";

// Holds what a plain parse and rewrite would lose: comments on their own lines, one behind a value
// after two blanks, and the blank lines. The features table and another server are there already,
// so owl's entries have to fit in beside them.
const std::string codex_config = R"(# my Codex settings
model = "o3"  # the model I like

[features]
# keep the web search
web_search = true

[mcp_servers.other]
command = "other-server"
args = ["--flag"]
)";

const std::string gemini_settings = R"({
  "theme": "Dracula",
  "hooks": {
    "AfterAgent": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "my-own-after-agent"
          }
        ]
      }
    ]
  }
})";

// Copies the texts above, so it must stay below them: objects in one source file are initialized
// from top to bottom.
const HostCase host_cases[] = {
    {"claude", ".claude", ".claude/settings.json", claude_settings, "my-own-stop-hook", ".claude.json", "\"mcp\""},
    {"codex", ".codex", ".codex/config.toml", codex_config, "web_search = true", ".codex/config.toml",
     "[mcp_servers.owl]"},
    {"gemini", ".gemini", ".gemini/settings.json", gemini_settings, "my-own-after-agent", ".gemini/settings.json",
     "\"mcpServers\""},
};

TEST_F(OwlSetup, KeepsTheUsersOwnPartsChangesNothingTwiceAndRemovesByteForByte) {
    for (const auto& host : host_cases) {
        SCOPED_TRACE(host.host);
        // Each host starts from a home with nothing but its own folder and settings, so files left
        // by the host before cannot satisfy a check.
        fs::remove_all(home);
        fs::create_directories(home / host.folder);
        const fs::path settings = home / host.settings;
        write_text(settings, host.original);

        const ProgramRun first = setup({"--host", host.host});
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string merged = read_text(settings);
        EXPECT_NE(merged.find(host.user_line), std::string::npos) << merged;
        EXPECT_NE(read_text(home / host.server_file).find(host.server_text), std::string::npos);
        // The backup must hold the text from before the merge, which is the user's only full copy
        // if something goes wrong later.
        EXPECT_EQ(read_text(fs::path(settings.string() + ".owl-backup")), host.original);
        // The report lists the files a run changed: some on the first run, none on the second.
        EXPECT_FALSE(outcome(first)["hosts"][0]["files"].empty());
        if (host.host == "codex") {
            // Every line of the user's, comments among them, stays in its place.
            EXPECT_EQ(merged.substr(0, merged.find("[features]")),
                      host.original.substr(0, host.original.find("[features]")));
            EXPECT_NE(merged.find("# keep the web search\nweb_search = true"), std::string::npos) << merged;
            // Codex needs two files: config.toml gets the switch that turns hooks on, and the hook
            // commands themselves go into hooks.json.
            EXPECT_NE(merged.find("hooks = true"), std::string::npos);
            EXPECT_NE(read_text(home / ".codex/hooks.json").find("owl hook session-start --host codex"),
                      std::string::npos);
        } else {
            const json parsed = json::parse(merged);
            // The user's file had one event under "hooks"; the merge brings it to four, with the
            // user's own hook still among them.
            EXPECT_EQ(parsed["hooks"].size(), 4u) << merged;
        }

        const ProgramRun second = setup({"--host", host.host});
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(read_text(settings), merged);
        EXPECT_TRUE(outcome(second)["hosts"][0]["files"].empty()) << second.out;
        // A second backup, made from the merged text, would overwrite the only copy of the
        // original.
        EXPECT_EQ(read_text(fs::path(settings.string() + ".owl-backup")), host.original);

        const ProgramRun removed = setup({"--host", host.host, "--remove"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        // Compared as text, not as parsed JSON, so indentation, comments and the last line break
        // count too.
        EXPECT_EQ(read_text(settings), host.original);
    }
}

TEST_F(OwlSetup, LeavesAFileItCannotReadUntouchedAndNamesItsLine) {
    const struct {
        std::string host;
        std::string file;
        std::string content;
        std::string line;
    } cases[] = {
        {"claude", ".claude/settings.json", "{\n  \"model\": \"opus\",\n  \"hooks\": {,\n}\n", "line 3"},
        {"codex", ".codex/config.toml", "model = \"o3\"\n\n[features\nhooks = true\n", "line 3"},
        {"gemini", ".gemini/settings.json", "{\n  // my theme\n  \"theme\": \"Dracula\"\n}\n", "line 2"},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.host);
        fs::remove_all(home);
        const fs::path file = home / broken.file;
        fs::create_directories(file.parent_path());
        write_text(file, broken.content);
        // Both directions are tried, since removing has to read the file just as adding does.
        for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--remove"}}) {
            std::vector<std::string> arguments{"--host", broken.host};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const ProgramRun run = setup(arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(file.string() + ", " + broken.line), std::string::npos) << run.err;
            EXPECT_EQ(read_text(file), broken.content);
            // No backup either: the file is refused before anything is written beside it.
            EXPECT_FALSE(fs::exists(file.string() + ".owl-backup"));
        }
    }
}

TEST_F(OwlSetup, DryRunPrintsThePlanAndWritesNothing) {
    fs::create_directories(home / ".gemini");
    write_text(home / ".gemini/settings.json", gemini_settings);
    // Here "all" means the hosts that are found: PATH is empty and only .gemini exists, so the
    // report has one entry.
    const ProgramRun run = setup({"--host", "all", "--dry-run"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json report = outcome(run);
    EXPECT_TRUE(report["dry_run"].get<bool>());
    ASSERT_EQ(report["hosts"].size(), 1u);
    // The plan names the file it would change, just as a real run does; the two checks below show
    // that it was not touched.
    EXPECT_EQ(report["hosts"][0]["files"][0]["file"], (home / ".gemini/settings.json").string());
    EXPECT_EQ(read_text(home / ".gemini/settings.json"), gemini_settings);
    EXPECT_FALSE(fs::exists(home / ".gemini/settings.json.owl-backup"));
}

TEST_F(OwlSetup, FindsTheHostsByProgramOrFolderAndFailsWhenThereIsNone) {
    // Neither a host folder in HOME nor a program on PATH: finding nothing to set up is a failure,
    // not an empty success.
    const ProgramRun none = setup({});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no agent host found"), std::string::npos) << none.err;

    // One host of each kind: gemini is known by its folder alone and codex by its program alone.
    fs::create_directories(home / ".gemini");
    stub("codex");
    const ProgramRun run = setup({});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> hosts;
    // Kept in a variable because, before C++23, looping directly over outcome(run)["hosts"] would
    // refer into a temporary that is already destroyed.
    const json report = outcome(run);
    for (const auto& host : report["hosts"]) hosts.push_back(host["host"]);
    // The order is checked too, and claude, found by neither sign, must be missing.
    EXPECT_EQ(hosts, (std::vector<std::string>{"codex", "gemini"}));
    EXPECT_FALSE(fs::exists(home / ".claude"));
}

TEST_F(OwlSetup, RegistersTheServerThroughTheHostsOwnCommandWhenOnPath) {
    // The two commands differ by the "--" that claude gets between the server's name and its
    // command line. The gemini row names no file, because owl writes its hooks into settings.json
    // in any case, so the file's existence would prove nothing.
    const struct {
        std::string host;
        std::string arguments;
        std::string not_written;  // the file the command, not owl, would write
    } cases[] = {
        {"claude", "mcp\nadd\n--scope\nuser\nowl\n--\nowl\nmcp\n", ".claude.json"},
        {"gemini", "mcp\nadd\n--scope\nuser\nowl\nowl\nmcp\n", ""},
    };
    for (const auto& host : cases) {
        SCOPED_TRACE(host.host);
        stub(host.host);
        const ProgramRun run = setup({"--host", host.host});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(stub_arguments(host.host), host.arguments);
        // The first word of the reported command is the full path of the program found on PATH,
        // not the bare name.
        EXPECT_EQ(outcome(run)["hosts"][0]["commands"][0][0], (stubs / host.host).string());
        if (!host.not_written.empty()) {
            EXPECT_FALSE(fs::exists(home / host.not_written));
        }
    }
    // Stands in for the file check that gemini skips: the hooks may be there, but owl must not
    // have written a server entry as well.
    EXPECT_EQ(read_text(home / ".gemini/settings.json").find("mcpServers"), std::string::npos);

    // Codex's own command cannot name the variables its server may see, and
    // without them `owl mcp` there would use another home than the hooks: the
    // entry goes into config.toml, env_vars and all.
    stub("codex");
    const ProgramRun run = setup({"--host", "codex"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The stub was on PATH and would have left a record had it been called.
    EXPECT_FALSE(fs::exists(temp.root() / "codex.args"));
    const std::string config = read_text(home / ".codex/config.toml");
    EXPECT_NE(config.find("[mcp_servers.owl]"), std::string::npos) << config;
    EXPECT_NE(config.find("env_vars = [\"QOV_HOME\""), std::string::npos) << config;
}

TEST_F(OwlSetup, RemovesAFileOwlMadeAndLeavesTheUsersOwnServerAlone) {
    fs::create_directories(home / ".claude");
    // No stub is on PATH in this test, so owl writes the server entry itself instead of handing it
    // to the host's command.
    ASSERT_EQ(setup({"--host", "claude"}).status, 0);
    ASSERT_TRUE(fs::exists(home / ".claude/settings.json"));
    ASSERT_EQ(setup({"--host", "claude", "--remove"}).status, 0);
    // Both files held nothing but owl's entries, so removing must delete them and not leave an
    // empty object behind.
    EXPECT_FALSE(fs::exists(home / ".claude/settings.json"));
    EXPECT_FALSE(fs::exists(home / ".claude.json"));

    // A server of the user's own under the name "owl" is neither replaced nor taken out.
    const std::string own = "{\n  \"mcpServers\": {\n    \"owl\": {\n      \"command\": \"my-owl\"\n    }\n  }\n}\n";
    // The entry has owl's name but another command, "my-owl". Going by the name alone, the setup
    // would overwrite it and --remove would delete it; both runs must leave the text exactly as it
    // was.
    write_text(home / ".claude.json", own);
    ASSERT_EQ(setup({"--host", "claude"}).status, 0);
    EXPECT_EQ(read_text(home / ".claude.json"), own);
    ASSERT_EQ(setup({"--host", "claude", "--remove"}).status, 0);
    EXPECT_EQ(read_text(home / ".claude.json"), own);
}

}  // namespace
