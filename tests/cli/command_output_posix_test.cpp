// Every command of `owl` against the two things its output can meet: a
// terminal, which must receive no control byte from a message or a perch
// name (it would obey it), and an output that refuses the text (a full device,
// a reader that has gone away), which every command reports the same way
// instead of staying silent or dying of SIGPIPE.

#include "common/spool.h"
#include "support/perch_records.h"
#include "support/program_run.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qov::testing::ScopedEnvironment;
using qov::testing::TempHomeInEnvironment;
using qov::testing::write_info;
using qov::testing::write_text;
using Finished = qov::testing::ProgramRun;
using Clock = std::chrono::steady_clock;

// Sequences a terminal obeys: a window title, a colour, clearing the screen,
// a carriage return, a backspace, DEL and a C1 control sequence introducer.
const std::string hostile = "evil\x1b]0;retitled\x07 \x1b[31mred\x1b[2J\rover\x08\x7f \u009b31m";
const std::string hostile_sender = "from\x1b]0;sender\x07";
const std::string hostile_perch = "perch\x1b]0;name\x07";

std::string owl_path() { return qov::testing::program_beside_tests("owl").string(); }

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Reads what is there on `fd` within `limit`; false at its end.
bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;  // a pseudo-terminal whose other side closed reads EIO
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // as a shell reports it: 141 for SIGPIPE
}

// `owl` with standard output on a pseudo-terminal that passes bytes unchanged
// (no "\r" added before "\n"), standard error apart.
class OnTerminal {
public:
    explicit OnTerminal(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), owl_path());
        termios mode{};
        ::cfmakeraw(&mode);
        int error_pipe[2];
        if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::forkpty(&terminal_, nullptr, &mode, nullptr);
        if (pid_ == 0) {
            ::dup2(error_pipe[1], STDERR_FILENO);
            auto argv = argv_of(arguments);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(error_pipe[1]);
        error_ = error_pipe[0];
    }
    ~OnTerminal() {
        if (terminal_ >= 0) ::close(terminal_);
        ::close(error_);
    }

    // Reads the terminal until `text` appears or `limit` passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        while (shown_.find(text) == std::string::npos && Clock::now() < end) {
            if (!read_some(terminal_, shown_, std::chrono::milliseconds(100))) return false;
        }
        return shown_.find(text) != std::string::npos;
    }

    // Everything the terminal received, and the exit status.
    Finished finish() {
        while (read_some(terminal_, shown_, std::chrono::seconds(20))) {}
        Finished run;
        run.status = exit_status(pid_);
        run.out = shown_;
        while (read_some(error_, run.err, std::chrono::milliseconds(100))) {}
        return run;
    }

private:
    int terminal_ = -1;
    int error_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

// The first byte a terminal would obey, as text for a failure message.
std::optional<std::string> raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F || c1) {
            return "byte " + std::to_string(byte) + " at " + std::to_string(i);
        }
    }
    return std::nullopt;
}

// Where standard output goes when it refuses the text.
enum class Refusing { full_device, reader_gone };

// `owl` with standard output on a refusing output, SIGPIPE at its default as
// a shell leaves it.
Finished with_refusing_output(std::vector<std::string> arguments, Refusing output) {
    arguments.insert(arguments.begin(), owl_path());
    int out = -1;
    if (output == Refusing::full_device) {
        out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            out = ends[1];
        }
    }
    int error_pipe[2];
    if (out < 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no output to refuse");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(error_pipe[1], STDERR_FILENO);
        auto argv = argv_of(arguments);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(error_pipe[1]);
    Finished run;
    while (read_some(error_pipe[0], run.err, std::chrono::seconds(20))) {}
    ::close(error_pipe[0]);
    run.status = exit_status(pid);
    return run;
}

Finished owl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), owl_path());
    return qov::testing::run_program(arguments);
}

// A home with an offline owl "bird" holding a message from "cat" (who has a
// perch too) and one from a sender whose id holds escape sequences, and a
// perch whose name does.
class CommandOutput : public ::testing::Test {
protected:
    void SetUp() override {
        write_info(home.perch("bird"), "listener", "\"x\"");
        write_info(home.perch("cat"), "listener", "\"x\"");
        write_text(home.perch(hostile_perch) / "ready", "");
        ASSERT_TRUE(qov::enqueue_message(home.layout(), "bird", "cat", "question " + hostile));
        ASSERT_TRUE(qov::enqueue_message(home.layout(), "bird", hostile_sender, hostile + "\nsecond\tline"));
    }

    // The messages `owl inbox` shows bird now.
    std::string inbox_now() { return owl({"inbox", "--id", "bird", "--json"}).out; }

    TempHomeInEnvironment home;
    ScopedEnvironment no_colour{"NO_COLOR", "1"};
    ScopedEnvironment owl_variable{"OWL", "bird"};
};

struct TerminalCase {
    std::string name;
    std::vector<std::string> arguments;
};

TEST_F(CommandOutput, NoCommandPassesAControlByteToTheTerminal) {
    const std::vector<TerminalCase> cases{
        {"send", {"send", hostile, hostile, "--from", "cat"}},
        {"list", {"list"}},
        {"doctor", {"doctor"}},
        {"inbox", {"inbox", "--id", "bird"}},
        {"ack", {"ack", "--all", "--id", "bird"}},
        {"reply", {"reply", "2", hostile, "--id", "bird"}},
        {"ring", {"ring", hostile, hostile, "--from", "bird"}},
        {"whoami", {"whoami"}},
        {"help", {"help"}},
        {"inbox --ack", {"inbox", "--id", "bird", "--ack"}},
        {"stop", {"stop", "--all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnTerminal terminal(c.arguments);
        const Finished run = terminal.finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(run.out.empty());
        const auto raw = raw_control(run.out);
        EXPECT_FALSE(raw) << *raw << " in:\n" << run.out;
    }
}

TEST_F(CommandOutput, TheListenerPassesNoControlByteToTheTerminal) {
    OnTerminal listener({"listen", "owlet", "--parent", "0"});
    ASSERT_TRUE(listener.wait_for("is listening"));
    ASSERT_EQ(owl({"send", "owlet", hostile + "\nsecond\tline", "--from", "cat"}).status, 0);
    EXPECT_TRUE(listener.wait_for("second"));
    ASSERT_EQ(owl({"stop", "owlet"}).status, 0);  // ends the listener's process
    const Finished run = listener.finish();
    EXPECT_NE(run.out.find("#1 from cat: evil\\x1b]0;retitled\\x07"), std::string::npos) << run.out;
    const auto raw = raw_control(run.out);
    EXPECT_FALSE(raw) << *raw << " in:\n" << run.out;
}

struct RefusedCase {
    std::string name;
    std::vector<std::string> arguments;
};

class RefusedOutput : public CommandOutput, public ::testing::WithParamInterface<Refusing> {
protected:
    void TearDown() override { static_cast<void>(owl({"stop", "--all"})); }
};

// The outcome is lost, but the effect has happened: the command says so on
// standard error and fails, whatever refused the text.
TEST_P(RefusedOutput, IsTheSameFailureForEveryCommand) {
    const std::vector<RefusedCase> cases{
        {"send", {"send", "bird", "hi", "--from", "cat"}},
        {"list", {"list"}},
        {"doctor", {"doctor"}},
        {"inbox", {"inbox", "--id", "bird"}},
        {"inbox --ack", {"inbox", "--id", "bird", "--ack"}},
        {"ack", {"ack", "1", "--id", "bird"}},
        {"reply", {"reply", "1", "answer", "--id", "bird"}},
        {"ring", {"ring", "cat", "hi", "--from", "bird"}},
        {"whoami", {"whoami"}},
        {"help", {"help"}},
        {"listen --detach", {"listen", "owlet", "--detach"}},
        {"stop", {"stop", "--all"}},
    };
    const bool full = GetParam() == Refusing::full_device;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = with_refusing_output(c.arguments, GetParam());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("error: cannot write the outcome: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(full ? "No space left on device" : "Broken pipe"), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, RefusedOutput, ::testing::Values(Refusing::full_device, Refusing::reader_gone),
                         [](const auto& parameter) {
                             return std::string(parameter.param == Refusing::full_device ? "FullDevice" : "ReaderGone");
                         });

// The messages an `inbox --ack` could not hand over wait for the next reader
// at once, not after the claim's lifetime.
TEST_F(CommandOutput, AnAckedReadWhoseReaderHasGoneLeavesTheMessagesWaiting) {
    const std::string before = inbox_now();
    ASSERT_NE(before.find(R"("id":2)"), std::string::npos) << before;
    const Finished run = with_refusing_output({"inbox", "--id", "bird", "--ack"}, Refusing::reader_gone);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("error: cannot write the outcome: Broken pipe", 0), 0u) << run.err;
    EXPECT_EQ(inbox_now(), before);
}

}  // namespace
