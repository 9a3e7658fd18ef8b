#pragma once

// Processes the owl-side benchmarks talk to while they run: a started child
// with its standard input and output as pipes, read line by line, and its
// peak resident memory taken from /proc while it lives.

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qov::bench {

class OwlProcess {
public:
    // Starts `arguments` with `environment` added to the driver's own. Its
    // standard error goes to the driver's; standard input is a pipe only
    // when `with_input`, else /dev/null.
    OwlProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               bool with_input = false);
    OwlProcess(const OwlProcess&) = delete;
    OwlProcess& operator=(const OwlProcess&) = delete;
    // Ends the process (SIGKILL) if it still runs, and reaps it.
    ~OwlProcess();

    pid_t pid() const { return pid_; }

    // The next line of its output, without the line feed; nothing when the
    // output ended or `limit` passed first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    // Closes its standard input: the start signal for the benchmark's senders.
    void close_input();

    // VmHWM of /proc/PID/status, in kilobytes; 0 when it cannot be read.
    long peak_resident_kilobytes() const;

    // True once the process holds an inotify descriptor: a waiting reader
    // has set its watch.
    bool watches_files() const;

    // Sends `signal` and reaps it; its exit status (128 + signal when one
    // ended it).
    int stop(int signal);
    // Waits for its end; its exit status.
    int wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// The environment entries that point a child at `home`.
std::vector<std::string> owl_environment(const std::string& home);

}  // namespace qov::bench
