/*
 * Starts a child with posix_spawn, its output and optionally its input on pipes, and follows it
 * until it is reaped. The constructor builds the argument and environment arrays and keeps the
 * parent's pipe ends. read_line cuts lines from a buffer that outlasts each call. The /proc
 * lookups need the child not yet reaped, since they go by its pid. stop and the destructor end in
 * wait, which sets reaped_ so that the pid is not signalled afterwards. Output left in the pipe
 * can still be read after wait.
 */
#include "owl_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace qov::bench {

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so an added "QOV_HOME=/a" replaces "QOV_HOME=/b" but not
        // "QOV_HOME_X=/b".
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& added : extra) replaced = replaced || added.starts_with(name);
        // The caller's own id would become the reader's when none is given.
        if (!replaced && !text.starts_with("OWL=")) merged.emplace_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers lead into `texts`, which must outlive the list unchanged; the closing null marks
// the array's end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

std::vector<std::string> owl_environment(const std::string& home) { return {"QOV_HOME=" + home}; }

OwlProcess::OwlProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       bool with_input) {
    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = merged_environment(environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);
    int output_ends[2] = {-1, -1};
    int input_ends[2] = {-1, -1};
    // Close-on-exec keeps the original ends out of the child, while dup2's copies stay open. A
    // child holding its own input's write end would never see end of input after close_input.
    if (::pipe2(output_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (with_input && ::pipe2(input_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_ends[1], STDOUT_FILENO);
    if (with_input) {
        posix_spawn_file_actions_adddup2(&actions, input_ends[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // posix_spawn returns the error number itself, and takes argv[0] as a path without searching
    // PATH.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output_ends[1]);
    if (with_input) ::close(input_ends[0]);
    if (spawned != 0) {
        ::close(output_ends[0]);
        if (with_input) ::close(input_ends[1]);
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }
    output_ = output_ends[0];
    // Still -1 without `with_input`, which close_input and the destructor skip.
    input_ = input_ends[1];
}

OwlProcess::~OwlProcess() {
    if (!reaped_) stop(SIGKILL);
    if (output_ >= 0) ::close(output_);
    if (input_ >= 0) ::close(input_);
}

std::optional<std::string> OwlProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines come before the deadline check: after reading "a\nb\nc", the next call
        // returns "b" without polling, and "c" stays until its line feed arrives.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from poll, which would wait without limit.
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t size = ::read(output_, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(size));
    }
}

void OwlProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

long OwlProcess::peak_resident_kilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string name;
    while (status >> name) {
        if (name == "VmHWM:") {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

bool OwlProcess::watches_files() const {
    std::error_code failed;
    // With the error code, an unreadable directory gives an empty loop, hence false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", failed)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.string() == "anon_inode:inotify") return true;
    }
    return false;
}

int OwlProcess::stop(int signal) {
    if (reaped_) return -1;
    ::kill(pid_, signal);
    return wait();
}

// Doesn't drain the output: a child that fills the pipe blocks, and this call with it.
int OwlProcess::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    // Exit status 3 gives 3; an end by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qov::bench
