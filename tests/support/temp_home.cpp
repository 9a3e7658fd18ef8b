/*
 * Gives a test a directory that is deleted with its object, environment variables that return to
 * their former state, and whole-file reading and writing. Destructors do the restoring, and
 * TempHome's ignores errors so that cleanup does not throw.
 */
#include "support/temp_home.h"

#include "support/system_environment.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qov::testing {

namespace fs = std::filesystem;

TempHome::TempHome() : root_(make_temporary_directory()) {}

TempHome::~TempHome() {
    std::error_code ignored;
    // Tests may leave read-only directories and files behind; make them
    // removable first.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows a link, which could alter a target outside the temporary
        // directory.
        if (it->is_symlink(ignored)) continue;
        // A directory gets its rights before the iterator steps into it, so its entries can be
        // listed and removed.
        const auto wanted = it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write;
        fs::permissions(it->path(), wanted, fs::perm_options::add, ignored);
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environment_value(name_)) {
    set_environment_value(name_, value);
}

// A variable that was unset before has no previous value and is unset again.
ScopedEnvironment::~ScopedEnvironment() { set_environment_value(name_, previous_); }

void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

}  // namespace qov::testing
