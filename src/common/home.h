#pragma once

// The home directory and every path below it. Nothing is cached: each call
// resolves the home from the environment again and creates the directory it
// needs when nothing exists at that path.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qov {

// A failure text is one of the fixed messages followed by ": " and the cause.
using PathResult = std::expected<std::filesystem::path, std::string>;

PathResult home_dir();
PathResult owlery_dir();
PathResult status_dir();
PathResult perch_dir(std::string_view id);
PathResult ready_path(std::string_view id);

// True when asking for the path's status (links followed) succeeds.
bool path_exists(const std::filesystem::path& path);

// Single plain name: not empty, not "." or "..", no slash, backslash, colon or NUL.
bool is_plain_name(std::string_view id);

}  // namespace qov
