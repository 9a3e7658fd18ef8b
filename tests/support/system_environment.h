#pragma once

// What the temporary homes need of the system, one file per platform:
// a new directory of the test's own, and the environment's raw values.

#include <filesystem>
#include <optional>
#include <string>

namespace qov::testing {

// A new, empty directory below the system's temporary directory.
std::filesystem::path make_temporary_directory();

// The variable's value as the process holds it (UTF-8 on Windows), or nothing
// when it is unset.
std::optional<std::string> environment_value(const std::string& name);

// Sets the variable, or unsets it for nothing.
void set_environment_value(const std::string& name, const std::optional<std::string>& value);

}  // namespace qov::testing
