/*
 * Starts child programs with posix_spawn, appends their output to files and owns each child's pid
 * until it is reaped. Both constructors go through spawn; wait, kill and the destructor then work
 * on pid_, where zero or less means there is no child left to signal or reap. The report is read
 * back from the file alone, so it needs no live process.
 */
#include "worker_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace qov::testing {

namespace {

// Taken by value because argv points into the strings' own buffers; words must not change between
// filling argv and the spawn.
pid_t spawn(std::vector<std::string> words, const std::filesystem::path& output, const std::filesystem::path* errors) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (errors != nullptr) {
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors->c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0644);
    }
    // The environment, QOV_HOME included, is the test's own.
    pid_t pid = -1;
    // A failure comes back as a nonzero error number, not as -1. There is no PATH search, so the
    // first word must be a path.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + words.front());
    return pid;
}

std::vector<std::string> worker_words(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{QOV_RELIABILITY_WORKER};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output)
    : pid_(spawn(worker_words(arguments), output, nullptr)) {}

WorkerProcess::WorkerProcess(std::vector<std::string> words, const std::filesystem::path& output,
                             const std::filesystem::path& errors)
    : pid_(spawn(std::move(words), output, &errors)) {}

// Leaves -1 behind, so the source's destructor cannot kill the child this object now owns.
WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

WorkerProcess::~WorkerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

void WorkerProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> WorkerProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A reaped pid may be reused by the system, so it is forgotten here; later calls to
            // kill do nothing.
            pid_ = -1;
            return status;
        }
        // Tested after the poll, so a limit of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<std::string> report_lines(const std::filesystem::path& output) {
    std::ifstream file(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace qov::testing
