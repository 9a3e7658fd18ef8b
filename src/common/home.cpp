#include "common/home.h"

#include "common/layout.h"

#include "platform/platform.h"

namespace qov {

namespace fs = std::filesystem;

namespace {

// Creates the directory with its parents when nothing exists at the path. A
// directory made by a racing creator counts as success.
PathResult ensure_directory(fs::path path, const char* failure) {
    if (path_exists(path)) return path;
    std::error_code error;
    fs::create_directories(path, error);
    if (error && !path_exists(path)) return std::unexpected(std::string(failure) + ": " + error.message());
    return path;
}

PathResult below_home(const char* name, const char* failure) {
    auto home = home_dir();
    if (!home) return home;
    return ensure_directory(*home / name, failure);
}

}  // namespace

bool path_exists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

bool is_plain_name(std::string_view id) {
    // A NUL cannot be part of a file name and the file system would read the
    // id only up to it: "a\0b" would address, and could remove, the perch "a".
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

PathResult home_dir() {
    auto home = Layout::resolve_home();
    if (!home) return std::unexpected(home.error().text());
    return std::move(*home);
}

PathResult owlery_dir() { return below_home("owlery", "Failed to create owlery directory"); }

PathResult status_dir() { return below_home("status", "Failed to create status directory"); }

PathResult perch_dir(std::string_view id) {
    auto owlery = owlery_dir();
    if (!owlery) return owlery;
    return *owlery / platform::path_from_utf8(id);
}

PathResult ready_path(std::string_view id) {
    auto perch = perch_dir(id);
    if (!perch) return perch;
    return *perch / "ready";
}

}  // namespace qov
