#pragma once

// Drives the harness in-process: a small case table, a command line, string
// streams for standard output and error, and a made-up environment.

#include "harness/harness.h"

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::harness::testing {

struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;
};

struct Driver {
    std::map<std::string, std::string, std::less<>> environment;
    bool out_is_terminal = false;
    unsigned processor_count = 1;
    // Unset: the harness's own default.
    std::optional<std::chrono::milliseconds> long_running_notice;

    // `words` are the arguments after the program path, which is "suite".
    RunOutput run(std::span<const TestCase> table, std::vector<std::string> words) const;
};

// A driver whose environment accepts -Z unstable-options (QOV_TEST_UNSTABLE=1).
Driver unstable_driver();

// Writes a case's command line, each word quoted, and the environment it
// sets, for the names of parameterized tests (which would otherwise show the
// parameter's bytes, addresses included).
void print_command_line(const std::vector<std::string>& words,
                        const std::map<std::string, std::string, std::less<>>& environment, std::ostream* out);

// A table entry with the given name and entry function.
TestCase make_case(std::string_view name, void (*entry)());

// The report with every run time replaced by "T" ("finished in Ts",
// "exec_time": T, time="T", <Ts>), so whole reports can be compared.
std::string without_times(const std::string& report);

}  // namespace qov::harness::testing
