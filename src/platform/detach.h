#pragma once

// A command that goes on in the background: the new process, and the one
// report of its start that lets the waiting caller go.

#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// Where the background half of a detached command tells the waiting caller
// how its start went: the write end of a pipe.
class StartReport {
public:
    StartReport() = default;
    explicit StartReport(std::intptr_t handle) : handle_(handle) {}
    StartReport(StartReport&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    StartReport& operator=(StartReport&& other) noexcept;
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;
    ~StartReport();

    bool is_open() const { return handle_ != -1; }
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

// The two halves after detach. In the caller, what the background half
// reported: whether it started, and its first line or its error text. In the
// background half, the channel to report through.
struct Detached {
    bool background = false;
    StartReport report;    // background half only
    bool started = false;  // caller only
    std::string message;   // caller only
};

// Goes on in a new background process, in a session of its own, and waits in
// the caller until that process reports. On POSIX the process forks (call it
// before any thread or database connection exists). On Windows the program is
// started again, detached, with `restart_arguments` (without the program path)
// followed by `report_option` and the channel's handle, which the new process
// passes to start_report_from_text; it inherits that handle and nothing else.
// The error's cause is the system's: the pipe, the fork or the new process.
Result<Detached> detach(const std::vector<std::string>& restart_arguments, std::string_view report_option);

// The channel named on the command line of a restarted background process.
std::optional<StartReport> start_report_from_text(std::string_view text);

// Sends the report and lets go of the caller: standard input, output and error
// are pointed at the null device first, so no terminal or pipe of the caller
// stays open, then the channel is closed.
void report_start(StartReport& report, bool started, std::string_view message);

}  // namespace qov::platform
