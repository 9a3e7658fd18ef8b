#pragma once

// A running instance of the reliability worker program (worker.cpp), started
// with posix_spawn. Its standard output is appended to a file of the test's,
// where its report lines survive even a SIGKILL. Killed and reaped on
// destruction if still running.

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::testing {

class WorkerProcess {
public:
    WorkerProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output);
    // Any other program (`words` starts with its path), its standard error
    // appended to `errors`.
    WorkerProcess(std::vector<std::string> words, const std::filesystem::path& output,
                  const std::filesystem::path& errors);
    ~WorkerProcess();
    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&&) = delete;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Sends SIGKILL; the process is reaped by wait() or the destructor.
    void kill();

    // Waits up to `limit` for the process to end and reaps it. The wait
    // status, or nothing when it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

// The worker program's report lines, in file order.
std::vector<std::string> report_lines(const std::filesystem::path& output);

}  // namespace qov::testing
