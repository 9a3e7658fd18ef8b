#pragma once

// Runs a real program with arguments and standard input, collecting both
// output streams.

#include <filesystem>
#include <string>
#include <vector>

namespace qov::testing {

struct ProgramRun {
    int status = -1;  // -1: the program did not end by itself
    std::string out;
    std::string err;
};

// `arguments` starts with the program's path; all are UTF-8. Both output
// streams are read while the input is written, so large outputs and inputs
// never deadlock.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input = {});

// The path of a program built next to the running test executable, given its
// name without any platform suffix.
std::filesystem::path program_beside_tests(const std::string& name);

}  // namespace qov::testing
