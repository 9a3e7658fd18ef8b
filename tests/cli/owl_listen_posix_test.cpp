// `owl listen` cases only POSIX can run: the stop signals, and a detached
// start from a shell that then exits. The cases both platforms run are in
// owl_listen_test.cpp.

#include "owl_listen_fixture.h"

#include "common/perch_info.h"
#include "common/registry.h"
#include "support/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <memory>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qov::testing::listen;
using OwlListen = OwlListenTest;

TEST_F(OwlListen, EndsOnEachStopSignalStoringEveryFrameAlreadyWritten) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string id = "bird" + std::to_string(number);
        ListeningOwl listener({id});
        const std::string address = start(listener)["address"];
        // Frames written on connections still open when the signal comes.
        std::vector<qov::platform::TcpConnection> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(connect_to(address));
            const auto frame = framed(qov::message_frame_text("alice", "frame " + std::to_string(i)));
            ASSERT_TRUE(qov::platform::write_all(open.back(), frame));
        }
        ::kill(static_cast<pid_t>(listener.pid()), number);
        // It may take in frames for a while before it ends; the limit only
        // tells a hang from a slow end under a sanitizer.
        EXPECT_EQ(listener.wait_for_exit(15s), 0) << number << listener.errors();
        EXPECT_EQ(spooled(id), 3) << number;
        EXPECT_FALSE(fs::exists(home.perch(id) / "ready"));
        EXPECT_FALSE(qov::registry_address(id, home.owlery()));
        EXPECT_TRUE(qov::read_info(home.perch(id)));
    }
}

// Another program holds the spool's write lock while senders send and the
// listener is asked to end: nothing it could not store is acknowledged, so
// no sender says sent; each stores its own message and says queued, or, when
// the lock outlasts its own wait, says that it failed. Nothing is stored
// twice and every frame the listener held is accounted for.
TEST_F(OwlListen, EndingWithTheSpoolLockedLeavesEveryMessageToItsSender) {
    ListeningOwl listener({"bird"});
    start(listener);
    auto holder = std::make_unique<qov::testing::SqliteFile>(home.perch("bird") / "spool.db");
    holder->execute("BEGIN EXCLUSIVE");
    std::vector<std::unique_ptr<qov::testing::RunningProgram>> senders;
    for (int i = 0; i < 3; ++i) {
        senders.push_back(std::make_unique<qov::testing::RunningProgram>(
            std::vector<std::string>{owl_path(), "send", "bird", "locked out " + std::to_string(i)}));
    }
    std::string errors;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (errors.find("stor") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        errors = listener.errors(100ms);
    }
    ASSERT_NE(errors.find("stor"), std::string::npos) << errors;
    ::kill(static_cast<pid_t>(listener.pid()), SIGTERM);
    EXPECT_EQ(listener.wait_for_exit(30s), 0);
    errors = listener.errors(100ms);
    holder.reset();

    int queued = 0;
    for (auto& sender : senders) {
        const std::string line = sender->next_line(30s);
        const int status = sender->wait_for_exit(10s);
        if (status == 0) {
            EXPECT_EQ(line, R"({"target":"bird","status":"queued","queued":true})");
            ++queued;
        } else {
            EXPECT_NE(sender->errors(100ms).find("error: failed to queue message for bird"), std::string::npos);
        }
    }
    qov::testing::SqliteFile spool(home.perch("bird") / "spool.db");
    EXPECT_EQ(spool.integer("SELECT COUNT(*) FROM messages"), queued);
    EXPECT_EQ(spool.integer("SELECT COUNT(DISTINCT body) FROM messages"), queued);
    // Three frames, each given back to its sender, and none lost.
    std::size_t given_back = 0;
    for (std::size_t at = errors.find("not acknowledged"); at != std::string::npos;
         at = errors.find("not acknowledged", at + 1)) {
        ++given_back;
    }
    EXPECT_EQ(errors.find(" lost"), errors.find(" 0 lost")) << errors;
    EXPECT_GE(given_back, 1u) << errors;
}

TEST_F(OwlListen, DetachedListenerReturnsAtOnceAndEndsWithItsParent) {
    // The parent by default is the process that ran `owl listen`: here a
    // shell that stays until the listener has been looked at, then exits.
    const fs::path looked = home.root() / "looked";
    qov::testing::RunningProgram shell({"/bin/sh", "-c",
                                        "\"$0\" listen bird --detach && while [ ! -e \"$1\" ]; do sleep 0.05; done",
                                        owl_path(), looked.string()});
    const auto online = parse(shell.next_line(30s));
    const std::uint32_t pid = online["pid"];
    EXPECT_EQ(qov::read_pid(home.perch("bird")), pid);
    EXPECT_EQ(qov::registry_pid("bird", home.owlery()), pid);
    std::ofstream(looked).put('\n');
    EXPECT_EQ(shell.wait_for_exit(30s), 0) << shell.errors();

    // The shell is gone: the listener follows.
    EXPECT_TRUE(ends_within(pid, 30s));
    EXPECT_FALSE(fs::exists(home.perch("bird") / "ready"));
    EXPECT_FALSE(qov::registry_address("bird", home.owlery()));
}

// Runs `command` from a shell that has ended by the time it starts: the
// subshell waits for its parent shell ($$) to be gone, then becomes it.
void run_orphaned(const std::string& command, const fs::path& errors) {
    const auto run = qov::testing::run_program(
        {"/bin/sh", "-c", "( while kill -0 $$ 2>/dev/null; do :; done; exec " + command + " ) >/dev/null 2>\"$0\" &",
         errors.string()});
    ASSERT_EQ(run.status, 0) << run.err;
}

std::string text_soon(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

}  // namespace

TEST_F(OwlListen, AListenerWhoseCallerIsAlreadyGoneRunsUntied) {
    // Who adopts an orphan here: pid 1, or a subreaper the test cannot tell
    // from a caller.
    const fs::path adopter = home.root() / "adopter";
    run_orphaned("cut -d' ' -f4 /proc/self/stat >&2", adopter);
    const std::string adopted_by = text_soon(adopter, 10s);
    if (adopted_by != "1\n") GTEST_SKIP() << "orphans are adopted by a subreaper here: " << adopted_by;

    const fs::path errors = home.root() / "listen.err";
    run_orphaned("\"" + owl_path() + "\" listen bird", errors);
    EXPECT_EQ(text_soon(errors, 15s),
              "owl listen: the caller has already ended; running untied (tie a background "
              "listener with --detach or --parent PID)\n");
    std::optional<qov::InfoJson> info;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!(info = qov::read_info(home.perch("bird"))) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->parent_pid);
    const std::uint32_t pid = std::get<std::uint32_t>(info->pid);
    EXPECT_TRUE(qov::platform::process_exists(pid));
    EXPECT_EQ(owl({"stop", "bird"}).status, 0);
    // Its adopter may be slow to reap it: a zombie has ended too.
    const auto ended = [pid] {
        const std::string stat = text_soon("/proc/" + std::to_string(pid) + "/stat", 0ms);
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    };
    const auto stop_deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended() && std::chrono::steady_clock::now() < stop_deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended());
}

TEST_F(OwlListen, DetachedListenerKeepsNoDescriptorTheCallerLetItInherit) {
    auto parent = std::make_unique<qov::testing::ChildProcess>();
    // A hook runner's pipe, its write end left open across exec as careless
    // callers leave it: the runner waits for its end of file.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC), 0);
    const auto run = owl({"listen", "bird", "--detach", "--parent", std::to_string(parent->pid())});
    ::close(pipe_ends[1]);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::uint32_t pid = parse(run.out)["pid"];
    EXPECT_TRUE(qov::platform::process_exists(pid));

    pollfd readable{pipe_ends[0], POLLIN, 0};
    const bool ended = ::poll(&readable, 1, 30000) == 1;
    EXPECT_TRUE(ended) << "the background listener holds the caller's pipe";
    char byte = 0;
    if (ended) {
        EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0);
    }
    ::close(pipe_ends[0]);

    parent.reset();
    EXPECT_TRUE(ends_within(pid, 30s));
}
