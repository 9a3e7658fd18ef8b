/*
 * Forks real children so that tests can check pids and kills against the system's own process
 * table. A ChildProcess runs sleep until something kills it, and reaped_ tells the destructor
 * whether wait_for_exit has already collected it.
 */
#include "support/processes.h"

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace qov::testing {

ChildProcess::ChildProcess() {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = static_cast<std::uint32_t>(child);
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may be given to another process, so it must not be signalled.
    if (!reaped_) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    }
}

bool ChildProcess::wait_for_exit(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes this return 0 while the child runs, so the loop can watch its deadline.
        const pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (done == static_cast<pid_t>(pid_)) {
            reaped_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::uint32_t dead_pid() {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) ::_exit(0);
    // Until it is waited for, the ended child stays a zombie that keeps its pid.
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

}  // namespace qov::testing
