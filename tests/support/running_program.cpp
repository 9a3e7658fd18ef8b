/*
 * Keeps a child running in the background while a test reads its output and decides when it ends.
 * The constructor forks and stores the pid and the two read ends in State; after that, output is
 * pulled from a pipe only when next_line or errors is called, and gathers in a buffer for that
 * stream. The waiting methods turn their limit into one deadline, so repeated reads share it. The
 * reaped flag links wait_for_exit with the signalling methods and the destructor.
 */
#include "support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace qov::testing {

struct RunningProgram::State {
    pid_t pid = -1;
    int out = -1, err = -1;
    // Set once waitpid has collected the child; its pid may then be reused, so no more signals are
    // sent to it.
    bool reaped = false;
    std::string out_text, err_text;
};

namespace {

// Makes at most one read. False covers a time-out, the end of the stream and an error alike, and
// callers stop on each.
bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd waiting{fd, POLLIN, 0};
    // A deadline already passed gives a negative count, which poll would take as no limit at all.
    if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 0))) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) : state_(std::make_unique<State>()) {
    // Close-on-exec, so that no other child started meanwhile holds the
    // pipes open after this one has ended.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    state_->pid = ::fork();
    if (state_->pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    state_->out = out[0];
    state_->err = err[0];
    // The destructor does not run when a constructor throws, so the read ends are closed here.
    if (state_->pid < 0) {
        ::close(state_->out);
        ::close(state_->err);
        throw std::runtime_error("fork failed");
    }
}

RunningProgram::~RunningProgram() {
    if (!state_->reaped) {
        ::kill(state_->pid, SIGKILL);
        int status = 0;
        ::waitpid(state_->pid, &status, 0);
    }
    ::close(state_->out);
    ::close(state_->err);
}

std::uint32_t RunningProgram::pid() const { return static_cast<std::uint32_t>(state_->pid); }

// Buffered lines are served before the pipe is touched: with "a\nb\nc" buffered, two calls return
// "a" and "b", and a third waits for the line end after "c". A blank line from the program also
// comes back empty, just like a time-out.
std::string RunningProgram::next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto end = state_->out_text.find('\n'); end != std::string::npos) {
            std::string line = state_->out_text.substr(0, end);
            state_->out_text.erase(0, end + 1);
            return line;
        }
        const auto left = until(deadline);
        // Text without a line end stays in the buffer, where a later call can complete it.
        if (left <= std::chrono::milliseconds(0) || !read_some(state_->out, state_->out_text, left)) return {};
    }
}

std::string RunningProgram::errors(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Even with a limit of 0 this takes what is already waiting, since poll still checks once per
    // pass. The text accumulates, so each call returns everything since the start.
    while (read_some(state_->err, state_->err_text, until(deadline))) {}
    return state_->err_text;
}

bool RunningProgram::request_stop() { return !state_->reaped && ::kill(state_->pid, SIGTERM) == 0; }

void RunningProgram::end_abruptly() {
    if (!state_->reaped) ::kill(state_->pid, SIGKILL);
}

int RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Checked before the deadline, so a limit of 0 still notices a child that has ended. The
        // status is handed out once; later calls return -1.
        if (!state_->reaped && ::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
            state_->reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (state_->reaped || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qov::testing
