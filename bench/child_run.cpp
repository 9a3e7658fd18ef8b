/*
 * Spawns a program, collects or discards its standard output, and measures it. run_child builds
 * null-terminated argument and environment arrays over its own copies of the strings, spawns,
 * reads the pipe to its end and only then reaps the child with wait4, which also yields CPU time
 * and peak memory. A failed start throws, while a failing child is reported through exit_status.
 */
#include "child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qov::bench {

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its equals sign, so an added "OWL=bench" replaces OWL but not OWLERY.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& added : extra) replaced = replaced || added.starts_with(name);
        if (!replaced) merged.emplace_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers refer into texts, which must outlive the list unchanged. The closing null marks the
// end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   bool capture) {
    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = merged_environment(environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);

    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        // Both ends close on exec; the copy made by dup2 does not, so the child holds the pipe
        // only as its standard output.
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    if (capture) {
        ::close(pipe_ends[1]);
        char buffer[4096];
        ssize_t size = 0;
        // Reading comes before waiting, or a child with more output than the pipe holds would
        // block and never exit.
        while ((size = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (size < 0 && errno == EINTR)) {
            if (size > 0) run.output.append(buffer, static_cast<std::size_t>(size));
        }
        ::close(pipe_ends[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peak_rss_kilobytes = usage.ru_maxrss;
    // Death by a signal maps to 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace qov::bench
