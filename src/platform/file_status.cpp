// The file queries through the standard library, which speaks to POSIX and
// Windows alike: one file for both.

#include "platform/file_status.h"

#include <system_error>

namespace qov::platform {

namespace fs = std::filesystem;

std::optional<fs::file_type> file_type_of(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) return std::nullopt;
    return status.type();
}

// A dangling link still answers symlink here, while file_type_of follows it and finds no target;
// is_link depends on this.
std::optional<fs::file_type> entry_type_of(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) return std::nullopt;
    return status.type();
}

// An empty optional equals no file type, so a failed query compares false.
bool is_directory(const fs::path& path) { return file_type_of(path) == fs::file_type::directory; }

bool is_link(const fs::path& path) { return entry_type_of(path) == fs::file_type::symlink; }

std::optional<fs::file_time_type> last_write_time(const fs::path& path) {
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    // On failure the library returns the minimum time, which would pass for a very old file.
    if (error) return std::nullopt;
    return written;
}

std::optional<fs::perms> file_permissions(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // The second check catches a not_found status that comes without an error and has no real
    // permissions.
    if (error || !fs::exists(status)) return std::nullopt;
    return status.permissions();
}

void set_file_permissions(const fs::path& path, fs::perms permissions) {
    std::error_code error;
    // With no perm_options given the mode is replaced, so bits absent from the argument are
    // cleared.
    fs::permissions(path, permissions, error);
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

Result<fs::path> current_directory() {
    std::error_code error;
    auto directory = fs::current_path(error);
    // With the message empty, a caller's with_context("cwd") makes text() read "cwd: cause", with
    // no stray colon.
    if (error) return std::unexpected(Error::io("", error));
    return directory;
}

}  // namespace qov::platform
