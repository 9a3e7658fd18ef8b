#pragma once

// Noticing that a process has ended without asking again and again: a wait
// that sleeps until the end comes costs nothing while the process runs.

#include "platform/error.h"
#include "platform/sockets.h"

#include <cstdint>
#include <memory>

namespace qov::platform {

// Turns readable for wait_readable once the process it was opened for has
// ended, and stays readable. A process descriptor on Linux; on Windows a
// connection that a wait on the process handle writes to when the process
// ends.
class ProcessEndSignal {
public:
    ProcessEndSignal();
    ProcessEndSignal(ProcessEndSignal&& other) noexcept;
    ProcessEndSignal& operator=(ProcessEndSignal&& other) noexcept;
    ProcessEndSignal(const ProcessEndSignal&) = delete;
    ProcessEndSignal& operator=(const ProcessEndSignal&) = delete;
    ~ProcessEndSignal();

    const TcpConnection& signal() const;

    struct State;

private:
    explicit ProcessEndSignal(std::unique_ptr<State> state);
    friend Result<ProcessEndSignal> watch_process_end(std::uint32_t pid);

    std::unique_ptr<State> state_;
};

// The signal for the process `pid`. Fails when there is no such process, or
// the system cannot give a signal (a Linux before 5.3, other POSIX systems):
// the caller then looks at the process now and then instead.
Result<ProcessEndSignal> watch_process_end(std::uint32_t pid);

}  // namespace qov::platform
