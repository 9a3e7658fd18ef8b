// Variables are read and set through the wide environment functions, the same
// ones the platform layer reads.

#include "support/system_environment.h"

#include "platform/environment.h"
#include "platform/path_text.h"

#include <windows.h>

#include <random>
#include <stdexcept>

namespace qov::testing {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-16 natively on Windows, so the path conversion doubles as a conversion for any
// UTF-8 text.
std::wstring wide(const std::string& text) { return platform::path_from_utf8(text).native(); }

}  // namespace

fs::path make_temporary_directory() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    // create_directory returns false for a name that already exists as well as for an error, so
    // only a directory made by this call is returned. Either case moves on to another random name,
    // up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / (L"qov-test-" + std::to_wstring(generator()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

std::optional<std::string> environment_value(const std::string& name) {
    return platform::environment_variable(name.c_str());
}

// A null value removes the variable. The temporary wide strings live until the call has returned,
// so their pointers stay valid for it.
void set_environment_value(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

}  // namespace qov::testing
