#pragma once

// A long-running real program (a listener, say) whose standard output is read
// line by line as it comes, and which is ended and reaped on destruction.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qov::testing {

class RunningProgram {
public:
    // `arguments` starts with the program's path; all are UTF-8. Standard
    // input is empty; both output streams are collected.
    explicit RunningProgram(const std::vector<std::string>& arguments);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::uint32_t pid() const;

    // The next line of standard output without its line end; empty when none
    // came within the limit.
    std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Standard error so far, after waiting `limit` for more.
    std::string errors(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

    // Asks the program to end as a user would: SIGTERM; on Windows a
    // Ctrl-Break event to its process group. False when it could not be sent.
    bool request_stop();

    // Ends the program at once, without letting it clean up (SIGKILL,
    // TerminateProcess).
    void end_abruptly();

    // The exit status, or -1 when it did not end by itself in time (or was
    // ended by a signal). Reaps it once it has ended.
    int wait_for_exit(std::chrono::milliseconds limit);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qov::testing
