/*
 * Runs a child on three pipes and serves them all from a single poll loop, which feeds the input
 * and drains both outputs in one thread. After the fork the parent closes the child's ends, since
 * an output reaches its end only when no write end is left open. The exit status is collected
 * last, once the loop is over.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qov::testing {

ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec: a program started meanwhile from another thread would
    // otherwise hold this one's input open, and both would wait for its end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // The default run reports status -1 and outputs_ended false.
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // Copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive execv while the
        // originals go.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    ProgramRun run;
    std::size_t written = 0;
    bool input_open = true;
    // Closing at once lets a child that reads its input see the end immediately.
    if (input.empty()) {
        ::close(in_pipe[1]);
        input_open = false;
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        std::vector<pollfd> waiting;
        if (out_open) waiting.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) waiting.push_back({err_pipe[0], POLLIN, 0});
        if (input_open) waiting.push_back({in_pipe[1], POLLOUT, 0});
        // The ten seconds start afresh on every pass, so they limit silence and not the whole run.
        if (::poll(waiting.data(), waiting.size(), 10000) <= 0) break;
        for (const auto& entry : waiting) {
            if (entry.revents == 0) continue;
            if (entry.fd == in_pipe[1]) {
                // The pipe is non-blocking and may take only a part: if 65536 of 100000 bytes go
                // through, the next pass offers the remaining 34464.
                const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // EAGAIN means the pipe is full and is tried again later; any other error counts
                // the input as finished, so it is closed below.
                if (n < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    ::close(in_pipe[1]);
                    input_open = false;
                }
                continue;
            }
            // A hang-up also leads here: read first returns what is still buffered, then 0.
            const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(entry.fd);
                (entry.fd == out_pipe[0] ? out_open : err_open) = false;
            } else {
                (entry.fd == out_pipe[0] ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    run.outputs_ended = !out_open && !err_open;
    if (out_open) ::close(out_pipe[0]);
    if (err_open) ::close(err_pipe[0]);
    if (input_open) ::close(in_pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::filesystem::path program_beside_tests(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace qov::testing
