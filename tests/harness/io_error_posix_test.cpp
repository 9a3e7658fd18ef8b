// The process's own standard output failing for real: closed, or a pipe
// nobody reads (which must not kill the process with SIGPIPE).

#include "sample_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace qov::harness::testing {
namespace {

// Runs the harness in a child process whose standard output is prepared by
// `prepare_output`, and returns its status and standard error.
template <typename Prepare>
std::pair<int, std::string> run_in_child(std::vector<std::string> arguments, Prepare prepare_output) {
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(err_pipe[1], 2);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        prepare_output();
        arguments.insert(arguments.begin(), "suite");
        ::_exit(run(mixed_table(), arguments));
    }
    ::close(err_pipe[1]);
    std::string err;
    char chunk[512];
    for (ssize_t got; (got = ::read(err_pipe[0], chunk, sizeof chunk)) > 0;)
        err.append(chunk, static_cast<std::size_t>(got));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return {-1, err + " (ended by signal " + std::to_string(WTERMSIG(status)) + ")"};
    return {WEXITSTATUS(status), err};
}

TEST(IoError, ClosedStandardOutputIsReportedNotIgnored) {
    for (const auto& arguments : {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
        const auto [status, err] = run_in_child(arguments, [] { ::close(1); });
        EXPECT_EQ(status, 101) << err;
        EXPECT_EQ(err, "error: io error when listing tests: Bad file descriptor\n");
    }
}

TEST(IoError, PipeWithoutReaderIsReportedInsteadOfKillingTheProcess) {
    const auto [status, err] = run_in_child({"--list"}, [] {
        int out_pipe[2];
        if (::pipe(out_pipe) != 0) ::_exit(90);
        ::close(out_pipe[0]);
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[1]);
    });
    EXPECT_EQ(status, 101) << err;
    EXPECT_EQ(err, "error: io error when listing tests: Broken pipe\n");
}

}  // namespace
}  // namespace qov::harness::testing
