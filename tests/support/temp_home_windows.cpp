// Windows counterpart of temp_home.cpp. Variables are read and set through the
// wide environment functions, the same ones the platform layer reads.

#include "support/temp_home.h"

#include "platform/platform.h"

#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qov::testing {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) { return platform::path_from_utf8(text).native(); }

std::optional<std::string> get(const std::string& name) { return platform::environment_variable(name.c_str()); }

// An empty optional passes a null pointer, which deletes the variable, so restoring a variable
// that was unset before removes it again. The temporary wide strings live until the call returns.
void put(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

// A new directory of our own below the temporary directory.
fs::path make_unique_directory() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / (L"qov-test-" + std::to_wstring(generator()));
        std::error_code error;
        // False means either an error or a directory that already exists, so only a directory
        // created by this call is returned; otherwise the next attempt draws a new name.
        if (fs::create_directory(candidate, error)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

}  // namespace

TempHome::TempHome() : root_(make_unique_directory()) {
    // Must be read before the next line overwrites it, as the destructor puts this value back.
    previous_ = get("QOV_HOME");
    put("QOV_HOME", platform::path_to_utf8(home()));
}

TempHome::~TempHome() {
    put("QOV_HOME", previous_);
    std::error_code ignored;
    // Read-only files would stop the removal; make everything writable first.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // On Windows, adding write permission clears the read-only attribute.
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

// The previous value is looked up through the member because the parameter has been moved from, so
// name_ must be declared before previous_.
ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get(name_)) {
    put(name_, value);
}

// Nested scopes for the same name must end in reverse order to bring back the first value.
ScopedEnvironment::~ScopedEnvironment() { put(name_, previous_); }

void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\n" from being written as "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open also leaves the stream in a failed state, so it is reported here too.
    if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qov::testing
