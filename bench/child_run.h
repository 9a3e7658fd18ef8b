#pragma once

// Starts a program as a fresh process and waits for it: its standard output,
// its wall time from start to reaped, and its peak resident memory.

#include <string>
#include <vector>

namespace qov::bench {

struct ChildRun {
    std::string output;
    double wall_seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    long peak_rss_kilobytes = 0;
    int exit_status = -1;
};

// `environment` entries ("NAME=value") are added to, or replace, the
// driver's own. Output goes to a pipe when `capture`, else to /dev/null.
ChildRun run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   bool capture);

}  // namespace qov::bench
