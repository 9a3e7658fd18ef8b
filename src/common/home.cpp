#include "common/home.h"

#include "common/layout.h"

namespace qov {

namespace fs = std::filesystem;

namespace {

PathResult as_path_result(Result<fs::path> path) {
    if (!path) return std::unexpected(path.error().text());
    return std::move(*path);
}

}  // namespace

bool is_plain_name(std::string_view id) {
    // A NUL cannot be part of a file name and the file system would read the
    // id only up to it: "a\0b" would address, and could remove, the perch "a".
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

PathResult home_dir() { return as_path_result(Layout::resolve_home()); }

PathResult owlery_dir() {
    auto home = Layout::resolve_home();
    if (!home) return std::unexpected(home.error().text());
    return as_path_result(Layout(std::move(*home)).ensure_owlery());
}

PathResult status_dir() {
    auto home = Layout::resolve_home();
    if (!home) return std::unexpected(home.error().text());
    return as_path_result(Layout(std::move(*home)).ensure_status());
}

PathResult perch_dir(std::string_view id) {
    const auto layout = Layout::resolve();
    if (!layout) return std::unexpected(layout.error().text());
    return layout->perch(id);
}

PathResult ready_path(std::string_view id) {
    const auto layout = Layout::resolve();
    if (!layout) return std::unexpected(layout.error().text());
    return layout->ready(id);
}

}  // namespace qov
