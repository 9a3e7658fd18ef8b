// `owl hook` under real processes, fed the recorded inputs of each host
// (tests/cli/hook_inputs) against a temporary home: the answers checked
// against the fields each host documents, the cap, taking only what was
// written, the ids that find themselves, and the owl's presence following
// the session and its host.

#include "common/spool.h"
#include "platform/platform.h"
#include "support/program_run.h"
#include "support/running_program.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qov::testing::ProgramRun;
using qov::testing::ScopedEnvironment;
using qov::testing::SqliteFile;
using qov::testing::TempHomeInEnvironment;
using namespace std::chrono_literals;

std::string owl_path() { return qov::testing::program_beside_tests("owl").string(); }

// The recorded input of `host` for `event`, as the host sent it.
json recorded(const std::string& host, const std::string& event) {
    const fs::path file = fs::path(QOV_HOOK_INPUTS) / (host + "-" + event + ".json");
    return json::parse(qov::testing::read_text(file));
}

// The keys of a JSON object, in a set.
std::set<std::string> keys(const json& object) {
    std::set<std::string> found;
    for (const auto& [key, value] : object.items()) found.insert(key);
    return found;
}

// Polls until `condition` holds or thirty seconds pass: only a condition that
// never comes should reach the limit, not a slow one on a busy machine.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct HostCase {
    std::string host;
    std::string prompt_event;  // the name the host gives the prompt event
    std::string stop_event;
    std::string block;  // the host's word for "do not stop yet"
};

const HostCase host_cases[] = {
    {"claude", "UserPromptSubmit", "Stop", "block"},
    {"codex", "UserPromptSubmit", "Stop", "block"},
    {"gemini", "BeforeAgent", "AfterAgent", "deny"},
};

class OwlHook : public ::testing::Test {
protected:
    void TearDown() override { qov::testing::run_program({owl_path(), "stop", "--all"}); }

    // `owl hook EVENT --host HOST [more]` with the input on standard input.
    ProgramRun hook(const std::string& event, const std::string& host, const json& input,
                    std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{owl_path(), "hook", event, "--host", host};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return qov::testing::run_program(arguments, input.dump());
    }

    ProgramRun owl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), owl_path());
        return qov::testing::run_program(arguments);
    }

    void store(const std::string& to, int count, const std::string& body = "message") {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(qov::enqueue_message(to, "builder", body + " " + std::to_string(i), home.owlery()));
        }
    }

    std::int64_t waiting(const std::string& id) {
        return SqliteFile(home.perch(id) / "spool.db").integer("SELECT COUNT(*) FROM messages WHERE delivered = 0");
    }

    bool online(const std::string& id) {
        const auto listed = json::parse(owl({"list", "--online", "--json"}).out);
        for (const auto& owl : listed.at("online")) {
            if (owl.at("id") == id) return true;
        }
        return false;
    }

    // A project directory of the given name, for the input's cwd.
    std::string project(const std::string& name) {
        const fs::path directory = home.root() / "projects" / name;
        fs::create_directories(directory);
        return directory.string();
    }

    TempHomeInEnvironment home;
    ScopedEnvironment no_owl{"OWL", std::nullopt};
    ScopedEnvironment no_claude_file{"CLAUDE_ENV_FILE", std::nullopt};
    ScopedEnvironment no_codex_file{"CODEX_ENV_FILE", std::nullopt};
    // The test process is no host to tie the owls to: a sleeper stands in.
    qov::testing::RunningProgram host_stand_in{{"/bin/sleep", "600"}};
    ScopedEnvironment host_pid{"OWL_HOST_PID", std::to_string(host_stand_in.pid())};
};

// Each host's own answer to each event that says something: Codex allows no
// key its schema does not list, so the keys are compared whole.
TEST_F(OwlHook, EveryHostGetsItsOwnShapeForEachEvent) {
    for (const HostCase& host : host_cases) {
        SCOPED_TRACE(host.host);
        const std::string id = "owl-" + host.host;

        json start = recorded(host.host, "session-start");
        start["cwd"] = project(id);
        const ProgramRun started = hook("session-start", host.host, start);
        ASSERT_EQ(started.status, 0) << started.err;
        const json start_answer = json::parse(started.out);
        EXPECT_EQ(keys(start_answer), (std::set<std::string>{"hookSpecificOutput"}));
        EXPECT_EQ(keys(start_answer.at("hookSpecificOutput")),
                  (std::set<std::string>{"hookEventName", "additionalContext"}));
        EXPECT_EQ(start_answer.at("hookSpecificOutput").at("hookEventName"), "SessionStart");
        const std::string context = start_answer.at("hookSpecificOutput").at("additionalContext");
        EXPECT_NE(context.find("You are owl " + id), std::string::npos) << context;
        EXPECT_NE(context.find("owl send"), std::string::npos) << context;
        EXPECT_TRUE(online(id));

        store(id, 1, "tests pass on main");
        const ProgramRun prompted = hook("prompt", host.host, recorded(host.host, "prompt"));
        ASSERT_EQ(prompted.status, 0) << prompted.err;
        const json prompt_answer = json::parse(prompted.out);
        EXPECT_EQ(keys(prompt_answer), (std::set<std::string>{"hookSpecificOutput"}));
        EXPECT_EQ(keys(prompt_answer.at("hookSpecificOutput")),
                  (std::set<std::string>{"hookEventName", "additionalContext"}));
        EXPECT_EQ(prompt_answer.at("hookSpecificOutput").at("hookEventName"), host.prompt_event);
        const std::string messages = prompt_answer.at("hookSpecificOutput").at("additionalContext");
        EXPECT_NE(messages.find("message 1 from builder"), std::string::npos) << messages;
        EXPECT_NE(messages.find("tests pass on main 0"), std::string::npos) << messages;
        EXPECT_EQ(waiting(id), 0);

        store(id, 1, "one more");
        const ProgramRun stopped = hook("stop", host.host, recorded(host.host, "stop"));
        ASSERT_EQ(stopped.status, 0) << stopped.err;
        const json stop_answer = json::parse(stopped.out);
        EXPECT_EQ(keys(stop_answer), (std::set<std::string>{"decision", "reason"}));
        EXPECT_EQ(stop_answer.at("decision"), host.block);
        EXPECT_NE(stop_answer.at("reason").get<std::string>().find("one more 0"), std::string::npos);
        EXPECT_EQ(waiting(id), 0);

        const ProgramRun ended = hook("session-end", host.host, recorded(host.host, "session-end"));
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(ended.out, "");
        EXPECT_FALSE(online(id));
    }
}

// Nothing waiting: prompt and stop say nothing and let the session go on or
// stop; a session this tool never met is not ours to answer for.
TEST_F(OwlHook, SilenceWhenNothingWaitsOrTheSessionIsUnknown) {
    ASSERT_EQ(hook("session-start", "claude", recorded("claude", "session-start"), {"--id", "quiet"}).status, 0);
    struct Case {
        std::string event;
        std::vector<std::string> more;
    };
    const Case cases[] = {
        {"prompt", {"--id", "quiet"}}, {"stop", {"--id", "quiet"}}, {"prompt", {}}, {"stop", {}}, {"session-end", {}},
    };
    for (const HostCase& host : host_cases) {
        for (const Case& each : cases) {
            SCOPED_TRACE(host.host + " " + each.event + (each.more.empty() ? " unknown session" : " --id"));
            json input = recorded(host.host, each.event);
            input["session_id"] = "never-seen";
            const ProgramRun run = hook(each.event, host.host, input, each.more);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
        }
    }
    EXPECT_TRUE(online("quiet"));
}

// Many long messages: the answer stays within the cap, holds the oldest
// whole, takes exactly those, and says how many still wait.
TEST_F(OwlHook, TheAnswerFitsTheCapAndTheRestWait) {
    const std::string long_body(900, 'x');
    for (const HostCase& host : host_cases) {
        for (const std::string event : {"prompt", "stop"}) {
            SCOPED_TRACE(host.host + " " + event);
            const std::string id = "capped-" + host.host + "-" + event;
            store(id, 40, long_body + "\n\"quoted\" \\ text");
            const ProgramRun run = hook(event, host.host, recorded(host.host, event), {"--id", id});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_LE(run.out.size(), 10000u);
            const json answer = json::parse(run.out);
            const std::string text = event == "stop"
                                         ? answer.at("reason").get<std::string>()
                                         : answer.at("hookSpecificOutput").at("additionalContext").get<std::string>();
            std::int64_t shown = 0;
            for (std::size_t at = text.find("--- message "); at != std::string::npos;
                 at = text.find("--- message ", at + 1)) {
                ++shown;
            }
            EXPECT_GT(shown, 1);
            EXPECT_LT(shown, 40);
            EXPECT_EQ(waiting(id), 40 - shown);
            EXPECT_NE(text.find(std::to_string(40 - shown) + " more messages wait"), std::string::npos) << text;
        }
    }
}

// A message longer than the cap by itself is shown cut short with the way to
// read it whole, and stays waiting rather than being lost.
TEST_F(OwlHook, AMessageLongerThanTheCapIsCutAndKept) {
    store("huge", 1, std::string(30000, 'y'));
    const ProgramRun run = hook("prompt", "codex", recorded("codex", "prompt"), {"--id", "huge"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(run.out.size(), 10000u);
    const std::string text = json::parse(run.out).at("hookSpecificOutput").at("additionalContext");
    EXPECT_NE(text.find("owl ack 1"), std::string::npos) << text.substr(text.size() - 300);
    EXPECT_GT(text.size(), 5000u);
    EXPECT_EQ(waiting("huge"), 1);

    // The stop holds the session once for it; the stop that follows (the
    // host says a stop hook held it) lets the session go, or it never could.
    json stop = recorded("claude", "stop");
    const ProgramRun held = hook("stop", "claude", stop, {"--id", "huge"});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(json::parse(held.out).at("decision"), "block");
    stop["stop_hook_active"] = true;
    const ProgramRun again = hook("stop", "claude", stop, {"--id", "huge"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(waiting("huge"), 1);
}

// Written first, taken after: an answer that cannot be written takes nothing.
TEST_F(OwlHook, AnAnswerThatCannotBeWrittenTakesNothing) {
    store("full", 2);
    for (const std::string event : {"prompt", "stop"}) {
        SCOPED_TRACE(event);
        const ProgramRun run = qov::testing::run_program(
            {"/bin/sh", "-c", "exec \"$0\" hook " + event + " --id full >/dev/full", owl_path()},
            recorded("claude", event).dump());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("error: cannot write the outcome", 0), 0u) << run.err;
        EXPECT_EQ(waiting("full"), 2);
    }
}

// Input that is not what a host sends: an error line and status 1 (2 would
// block the host), and nothing taken.
TEST_F(OwlHook, MalformedInputIsRefusedWithStatusOne) {
    store("strict", 1);
    const std::string cases[] = {
        "",
        "not json",
        "[1, 2]",
        "\"a string\"",
        R"({"session_id": 42})",
        R"({"cwd": ["a"]})",
        R"({"stop_hook_active": "yes"})",
        "{\"session_id\": \"\xff\"}",
        R"({"session_id": "abc")",
    };
    for (const std::string event : {"session-start", "prompt", "stop", "session-end"}) {
        for (const std::string& input : cases) {
            SCOPED_TRACE(event + " " + input);
            const ProgramRun run = qov::testing::run_program({owl_path(), "hook", event, "--id", "strict"}, input);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"hook", "pre-tool-use"}, {"hook", "prompt", "--host", "vim"}, {"hook", "config", "--host", "vim"}}) {
        const ProgramRun run = owl(arguments);
        EXPECT_EQ(run.status, 1) << arguments[1];
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    }
    EXPECT_EQ(waiting("strict"), 1);
    EXPECT_FALSE(online("strict"));
}

// With no --id, OWL or cached id, session start names the owl after the
// project directory, made unique among the owls online, records it for the
// session and hands it to the agent's shell through the host's file.
TEST_F(OwlHook, SessionStartChoosesAnIdFromTheProjectDirectory) {
    struct Case {
        std::string host;
        std::string session;
        const char* environment_file;  // the variable the host offers, if any
        std::string expected_id;
    };
    const Case cases[] = {
        {"claude", "first", "CLAUDE_ENV_FILE", "myproj"},
        {"codex", "second", "CODEX_ENV_FILE", "myproj-2"},
        {"gemini", "third", nullptr, "myproj-3"},
    };
    const std::string directory = project("myproj");
    for (const Case& each : cases) {
        SCOPED_TRACE(each.host);
        const fs::path file = home.root() / (each.session + ".env");
        std::optional<ScopedEnvironment> offered;
        if (each.environment_file) offered.emplace(each.environment_file, file.string());
        json input = recorded(each.host, "session-start");
        input["cwd"] = directory;
        input["session_id"] = each.session;
        const ProgramRun run = hook("session-start", each.host, input);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(online(each.expected_id));
        if (each.environment_file) {
            EXPECT_EQ(qov::testing::read_text(file), "export OWL=" + each.expected_id + "\n");
        } else {
            const std::string context = json::parse(run.out).at("hookSpecificOutput").at("additionalContext");
            EXPECT_NE(context.find("OWL=" + each.expected_id), std::string::npos) << context;
        }
    }
    EXPECT_EQ(qov::testing::read_text(home.owlery() / ".session-cache"),
              "first\tmyproj\nsecond\tmyproj-2\nthird\tmyproj-3\n");

    // The later events find the owl by the session alone.
    store("myproj-2", 1, "for the second session");
    json prompt = recorded("codex", "prompt");
    prompt["session_id"] = "second";
    const ProgramRun prompted = hook("prompt", "codex", prompt);
    EXPECT_NE(prompted.out.find("for the second session"), std::string::npos) << prompted.out << prompted.err;
}

TEST_F(OwlHook, DirectoryNamesBecomeValidIds) {
    struct Case {
        std::string directory;
        std::string expected_id;
    };
    const Case cases[] = {
        {"My Project (copy)", "My-Project-copy"},
        {".session-cache", "session-cache"},
        {"...", "owl"},
        {"naïve", "na-ve"},
        {std::string(100, 'a'), std::string(64, 'a')},
    };
    int session = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.directory);
        json input = recorded("claude", "session-start");
        input["cwd"] = project(each.directory);
        input["session_id"] = "directory-" + std::to_string(++session);
        const ProgramRun run = hook("session-start", "claude", input);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(online(each.expected_id)) << owl({"list", "--json"}).out;
    }
}

// An id given (--id or OWL) wins over the cache, and a session that starts
// again (resume) comes back as the owl it was, with its messages queued.
TEST_F(OwlHook, GivenIdsWinAndAResumedSessionFindsItsOwl) {
    json input = recorded("claude", "session-start");
    input["cwd"] = project("ignored");
    {
        ScopedEnvironment owl_variable{"OWL", "from-env"};
        ASSERT_EQ(hook("session-start", "claude", input).status, 0);
        EXPECT_TRUE(online("from-env"));
    }
    ASSERT_EQ(hook("session-end", "claude", recorded("claude", "session-end")).status, 0);
    EXPECT_FALSE(online("from-env"));
    EXPECT_TRUE(fs::exists(home.perch("from-env")));
    store("from-env", 2);
    EXPECT_EQ(waiting("from-env"), 2);

    const ProgramRun resumed = hook("session-start", "claude", input);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(online("from-env"));
    const std::string context = json::parse(resumed.out).at("hookSpecificOutput").at("additionalContext");
    EXPECT_NE(context.find("Messages waiting for you: 2"), std::string::npos) << context;

    ASSERT_EQ(hook("session-start", "claude", input, {"--id", "from-option"}).status, 0);
    EXPECT_TRUE(online("from-option"));
    const ProgramRun bad = hook("session-start", "claude", input, {"--id", "a/b"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("error: --id is not a plain owl id", 0), 0u) << bad.err;
}

// Two sessions of one project starting at once get two owls, and the cache
// keeps both lines.
TEST_F(OwlHook, SessionsStartingTogetherGetDistinctIds) {
    const std::string directory = project("together");
    std::vector<std::thread> starts;
    std::vector<ProgramRun> runs(4);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        starts.emplace_back([&, i] {
            json input = recorded("claude", "session-start");
            input["cwd"] = directory;
            input["session_id"] = "together-" + std::to_string(i);
            runs[i] = hook("session-start", "claude", input);
        });
    }
    for (auto& start : starts) start.join();
    for (const auto& run : runs) EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string id : {"together", "together-2", "together-3", "together-4"}) EXPECT_TRUE(online(id)) << id;
    const std::string cache = qov::testing::read_text(home.owlery() / ".session-cache");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_NE(cache.find("together-" + std::to_string(i) + "\t"), std::string::npos) << cache;
    }
}

// The owl lives as long as the host process: found through the shell the
// host runs the hook in, not the shell itself.
TEST_F(OwlHook, TheOwlGoesOfflineWhenItsHostEnds) {
    ScopedEnvironment no_host_pid{"OWL_HOST_PID", std::nullopt};
    const fs::path input = home.root() / "start.json";
    json start = recorded("claude", "session-start");
    start["cwd"] = project("hosted");
    qov::testing::write_text(input, start.dump());
    // `timeout` stands for the host: a program that is no shell, running the
    // hook through `sh -c` and living on after it.
    qov::testing::RunningProgram host({"/usr/bin/timeout", "600", "/bin/sh", "-c",
                                       "\"$0\" hook session-start < \"$1\"; exec sleep 600", owl_path(),
                                       input.string()});
    const std::string answer = host.next_line(10s);
    ASSERT_NE(answer.find("You are owl hosted"), std::string::npos) << answer << host.errors();
    ASSERT_TRUE(online("hosted"));
    // Still online once the hook's own process and its shell are gone.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(online("hosted"));

    ASSERT_TRUE(host.request_stop());
    host.wait_for_exit(5s);
    EXPECT_TRUE(eventually([&] { return !online("hosted"); }));
    EXPECT_TRUE(fs::exists(home.perch("hosted") / "spool.db") || fs::exists(home.perch("hosted")));
}

// The block to paste names the host's four events, each running owl hook for
// that host, and the MCP server beside it.
TEST_F(OwlHook, ConfigNamesEveryEventOfTheHost) {
    struct Case {
        std::string host;
        std::vector<std::string> events;
        std::string host_option;
        std::string mcp;
    };
    const Case cases[] = {
        {"claude", {"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}, "", "\"mcpServers\""},
        {"codex", {"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}, " --host codex", "[mcp_servers.owl]"},
        {"gemini", {"SessionStart", "BeforeAgent", "AfterAgent", "SessionEnd"}, " --host gemini", "\"mcpServers\""},
    };
    const std::string words[] = {"session-start", "prompt", "stop", "session-end"};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.host);
        const ProgramRun run = owl({"hook", "config", "--host", each.host});
        ASSERT_EQ(run.status, 0) << run.err;
        // The first block is the hooks' JSON, after its "# file" line.
        const auto begin = run.out.find('\n') + 1;
        const auto end = run.out.find("\n}\n", begin) + 2;
        const json settings = json::parse(run.out.substr(begin, end - begin));
        ASSERT_EQ(settings.at("hooks").size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& handler = settings.at("hooks").at(each.events[i]).at(0).at("hooks").at(0);
            EXPECT_EQ(handler.at("type"), "command");
            EXPECT_EQ(handler.at("command"), "owl hook " + words[i] + each.host_option);
        }
        EXPECT_NE(run.out.find(each.mcp), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"mcp\""), std::string::npos) << run.out;
    }
    const ProgramRun named = owl({"hook", "config", "--host", "claude", "--id", "reviewer"});
    EXPECT_NE(named.out.find("\"owl hook prompt --id reviewer\""), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("\"--id\""), std::string::npos) << named.out;
}

}  // namespace
