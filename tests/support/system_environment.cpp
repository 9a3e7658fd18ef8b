/*
 * Implements the temporary directory and environment access with POSIX calls, where a missing
 * optional stands for an unset variable in both directions.
 */
#include "support/system_environment.h"

#include <unistd.h>
#include <cstdlib>
#include <stdexcept>

namespace qov::testing {

namespace fs = std::filesystem;

fs::path make_temporary_directory() {
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (fs::temp_directory_path() / "qov-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment_value(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

}  // namespace qov::testing
