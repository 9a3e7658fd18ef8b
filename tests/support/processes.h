#pragma once

// Real processes for liveness and stop tests.

#include <cstdint>

namespace qov::testing {

// A running child (it sleeps) that is killed and reaped on destruction.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::uint32_t pid() const { return pid_; }
    // Waits up to `milliseconds` for the child to end (after a kill by the
    // code under test); reaps it. True when it ended.
    bool wait_for_exit(int milliseconds);

private:
    std::uint32_t pid_ = 0;
    bool reaped_ = false;
    void* handle_ = nullptr;  // Windows: the process handle, closed once reaped
};

// The id of a process that existed and has been reaped: no process has it now
// (barring reuse, which does not happen within a test's lifetime in practice).
std::uint32_t dead_pid();

}  // namespace qov::testing
