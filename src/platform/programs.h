#pragma once

// Other programs, found and run as a user's shell would, but without one: the
// agent hosts' own commands (`claude mcp add ...`) that `owl setup` runs.

#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// The user's own directory, where the agent hosts keep their settings: HOME on
// POSIX, USERPROFILE on Windows. An error of kind home when it is unset or
// empty.
Result<std::filesystem::path> user_directory();

// The program PATH names by `name`: the first directory of PATH holding an
// executable file of that name (on Windows, of that name with ".exe"; the
// ".cmd" wrappers npm makes there need a shell, which is never started).
// Empty entries of PATH, which would name the current directory, are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs the program with `arguments` as its own vector (no shell reads them),
// its standard input the null device and its standard output sent to this
// process's standard error, so that what it says never mixes with what owl
// prints; waits for it to end. Its exit status (on POSIX, 128 + the signal
// that ended it), or the error that kept it from starting.
Result<int> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace qov::platform
