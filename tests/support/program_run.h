#pragma once

// Runs a real program with arguments and standard input, collecting both
// output streams.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::testing {

struct ProgramRun {
    int status = -1;  // -1: the program did not end by itself
    // Both output streams reached their end: neither the program nor anything
    // it left running still holds them. False when the run stopped waiting
    // for them after a long silence.
    bool outputs_ended = false;
    std::string out;
    std::string err;
};

// `arguments` starts with the program's path; all are UTF-8. Both output
// streams are read while the input is written, so large outputs and inputs
// never deadlock.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input = {});

// The same, with no input, for a program that must end long before the wait
// it was given: `limit` is only a safety net, after which the program is
// ended and the run has status -1. Its output is whole lines; `outputs_ended`
// is not looked at.
ProgramRun run_program_within(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

// The path of a program built next to the running test executable, given its
// name without any platform suffix.
std::filesystem::path program_beside_tests(const std::string& name);

}  // namespace qov::testing
