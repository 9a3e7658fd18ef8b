// `owl watch` as a person and a tool meet it: on a pseudo-terminal (the
// readable lines, escapes, colour, a terminal that reads slowly) and through
// a pipe (one JSON event per line), while owls come and go and messages are
// stored and taken; and afterwards every spool is as the owls left it.

#include "common/spool.h"
#include "common/spool_reading.h"
#include "support/perch_records.h"
#include "support/program_run.h"
#include "support/running_program.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

const std::string hostile_body = "evil\x1b]0;retitled\x07 \x1b[2J\rover \u009b31m\nsecond line";
const std::string hostile_sender = "from\x1b]0;sender\x07";
const std::string hostile_owl = "perch\x1b]0;name\x07";

std::string owl_path() { return qov::testing::program_beside_tests("owl").string(); }

void store(const qov::Layout& layout, const std::string& to, const std::string& from, const std::string& body) {
    auto stored = qov::enqueue_message(layout, to, from, body);
    ASSERT_TRUE(stored) << stored.error().text();
}

// An owl online as its process would leave it: a record naming a live
// process (this one) and the marker.
void bring_online(const qov::testing::TempHome& home, const std::string& id) {
    qov::testing::write_info(home.perch(id), "listener", std::to_string(::getpid()));
    qov::testing::write_text(home.perch(id) / "ready", "");
}

// Every file of every spool, byte for byte.
std::map<fs::path, std::string> spool_files(const fs::path& owlery) {
    std::map<fs::path, std::string> files;
    for (const auto& perch : fs::directory_iterator(owlery)) {
        for (const char* name : {"spool.db", "spool.db-wal"}) {
            const auto file = perch.path() / name;
            if (fs::exists(file)) files[file] = qov::testing::read_text(file);
        }
    }
    return files;
}

// `owl watch` with standard output on a pseudo-terminal that passes bytes
// unchanged, read only when the test asks.
class WatchOnTerminal {
public:
    explicit WatchOnTerminal(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {owl_path(), "watch"});
        std::vector<char*> argv;
        for (auto& word : arguments) argv.push_back(word.data());
        argv.push_back(nullptr);
        termios mode{};
        ::cfmakeraw(&mode);
        pid_ = ::forkpty(&terminal_, nullptr, &mode, nullptr);
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~WatchOnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(terminal_);
    }
    WatchOnTerminal(const WatchOnTerminal&) = delete;
    WatchOnTerminal& operator=(const WatchOnTerminal&) = delete;

    // Reads until `text` has appeared, or the limit passed.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        while (shown_.find(text) == std::string::npos && Clock::now() < end) {
            pollfd waiting{terminal_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
            if (got <= 0) break;
            shown_.append(buffer, static_cast<std::size_t>(got));
        }
        return shown_.find(text) != std::string::npos;
    }

    // Sends `signal`, then the exit status once the watch has ended.
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (ended < 0 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    const std::string& shown() const { return shown_; }

private:
    int terminal_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

struct ColourCase {
    std::optional<std::string> no_colour;
    bool coloured;
};

class WatchOnATerminal : public ::testing::TestWithParam<ColourCase> {};

TEST_P(WatchOnATerminal, ShowsHistoryAndLiveLinesEscapedAndLeavesTheSpoolsAlone) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_colour("NO_COLOR", GetParam().no_colour);
    const auto layout = home.layout();
    store(layout, "alice", "bob", "older, left out by --last");
    // Stored a second later: messages of different spools stored in the same
    // second have no order between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    store(layout, hostile_owl, hostile_sender, hostile_body);
    store(layout, "alice", "bob", "the last of the history");

    WatchOnTerminal watch({"--last", "2"});
    ASSERT_TRUE(watch.wait_for("the last of the history")) << watch.shown();
    store(layout, "bob", "alice", "live\tand well");
    ASSERT_TRUE(watch.wait_for("live\\tand well")) << watch.shown();
    // Everything the owls wrote is in; from here the watch alone runs.
    const auto before = spool_files(home.owlery());
    EXPECT_EQ(watch.stop(SIGINT), 0);
    EXPECT_EQ(spool_files(home.owlery()), before);

    const std::string& shown = watch.shown();
    EXPECT_EQ(shown.find("older, left out"), std::string::npos);
    EXPECT_NE(shown.find("evil\\x1b]0;retitled\\x07 \\x1b[2J\\rover \\u009b31m ..."), std::string::npos) << shown;
    EXPECT_NE(shown.find("from\\x1b]0;sender\\x07"), std::string::npos) << shown;
    EXPECT_NE(shown.find("perch\\x1b]0;name\\x07"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("second line"), std::string::npos) << "only the first line of a body without --full";
    EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    EXPECT_NE(shown.find("answering alice's #2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x1b[1m") != std::string::npos, GetParam().coloured) << shown;
    if (!GetParam().coloured) {
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Colour, WatchOnATerminal,
                         ::testing::Values(ColourCase{std::nullopt, true}, ColourCase{"1", false}));

TEST(OwlWatch, ShowsWholeBodiesWithFull) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_colour("NO_COLOR", "1");
    store(home.layout(), "alice", "bob", hostile_body);
    WatchOnTerminal watch({"--full"});
    ASSERT_TRUE(watch.wait_for("  second line\n")) << watch.shown();
    EXPECT_EQ(watch.stop(SIGTERM), 0);
    EXPECT_EQ(watch.shown().find("\x1b]"), std::string::npos);
}

// A terminal that takes nothing for a while holds the watch at its write;
// nothing is lost, and a stop request still ends it.
TEST(OwlWatch, LosesNothingOnASlowTerminal) {
    TempHomeInEnvironment home;
    ScopedEnvironment no_colour("NO_COLOR", "1");
    const auto layout = home.layout();
    store(layout, "alice", "bob", "first");
    WatchOnTerminal watch({});
    ASSERT_TRUE(watch.wait_for("first"));
    const std::string padding(200, 'x');
    for (int i = 1; i <= 400; ++i) store(layout, "bob", "alice", "message " + std::to_string(i) + " " + padding);
    ASSERT_TRUE(watch.wait_for("message 400 ")) << watch.shown().size();
    for (int i = 1; i <= 400; ++i) {
        EXPECT_NE(watch.shown().find("message " + std::to_string(i) + " "), std::string::npos) << i;
    }
    EXPECT_EQ(watch.stop(SIGINT), 0);
}

Json next_event(qov::testing::RunningProgram& watch) {
    const auto line = watch.next_line(std::chrono::seconds(20));
    if (line.empty()) return Json();
    return Json::parse(line);
}

TEST(OwlWatch, ReportsEveryKindOfEventAsOneJsonLine) {
    TempHomeInEnvironment home;
    const auto layout = home.layout();
    store(layout, "alice", "bob", "question");
    bring_online(home, "alice");

    qov::testing::RunningProgram watch({owl_path(), "watch"});
    auto event = next_event(watch);
    EXPECT_EQ(event["event"], "message");
    EXPECT_EQ(event["history"], true);
    EXPECT_EQ(event["owl"], "alice");
    EXPECT_EQ(event["from"], "bob");
    EXPECT_EQ(event["id"], 1);
    EXPECT_EQ(event["body"], "question");
    EXPECT_EQ(event["waiting"], true);
    EXPECT_EQ(event["answers"], nullptr);
    event = next_event(watch);
    EXPECT_EQ(event["event"], "online");
    EXPECT_EQ(event["owl"], "alice");
    EXPECT_EQ(event["history"], true);

    // bob has no perch yet: its spool is made while the watch runs.
    store(layout, "bob", "alice", "answer");
    event = next_event(watch);
    EXPECT_EQ(event["event"], "message");
    EXPECT_EQ(event["history"], false);
    EXPECT_EQ(event["owl"], "bob");
    EXPECT_EQ(event["body"], "answer");
    EXPECT_EQ(event["answers"], (Json{{"owl", "alice"}, {"id", 1}}));

    auto spool = qov::OwnSpool::open(layout, "alice");
    ASSERT_TRUE(spool && *spool);
    const std::array<std::int64_t, 1> taken{1};
    ASSERT_TRUE((**spool).acknowledge(taken));
    event = next_event(watch);
    EXPECT_EQ(event["event"], "taken");
    EXPECT_EQ(event["owl"], "alice");
    EXPECT_EQ(event["id"], 1);
    EXPECT_EQ(event["from"], "bob");

    fs::remove(home.perch("alice") / "ready");
    event = next_event(watch);
    EXPECT_EQ(event["event"], "offline");
    EXPECT_EQ(event["owl"], "alice");

    bring_online(home, "carol");
    event = next_event(watch);
    EXPECT_EQ(event["event"], "online");
    EXPECT_EQ(event["owl"], "carol");
    // A perch removed while watched: its owl is gone.
    fs::remove_all(home.perch("carol"));
    event = next_event(watch);
    EXPECT_EQ(event["event"], "offline");
    EXPECT_EQ(event["owl"], "carol");

    ASSERT_TRUE(watch.request_stop());
    EXPECT_EQ(watch.wait_for_exit(std::chrono::seconds(20)), 0);
}

TEST(OwlWatch, ShowsOnlyTheOwlsAskedFor) {
    TempHomeInEnvironment home;
    const auto layout = home.layout();
    store(layout, "alice", "bob", "to alice");
    store(layout, "carol", "dave", "between others");
    store(layout, "carol", "alice", "from alice");
    qov::testing::RunningProgram watch({owl_path(), "watch", "--id", "alice"});
    // Stored in the same second in two spools: in either order.
    std::vector<std::string> history{next_event(watch)["body"], next_event(watch)["body"]};
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<std::string>{"from alice", "to alice"}));
    store(layout, "dave", "carol", "still between others");
    store(layout, "bob", "alice", "live from alice");
    EXPECT_EQ(next_event(watch)["body"], "live from alice");
    ASSERT_TRUE(watch.request_stop());
    EXPECT_EQ(watch.wait_for_exit(std::chrono::seconds(20)), 0);
}

// A reader that has gone: the next event finds nobody to read it, and the
// watch ends quietly instead of following the home for nobody.
TEST(OwlWatch, EndsWhenItsOutputGoesAway) {
    TempHomeInEnvironment home;
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        const std::string program = owl_path();
        ::execl(program.c_str(), program.c_str(), "watch", "--json", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(output[0]);
    store(home.layout(), "alice", "bob", "read by nobody");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
