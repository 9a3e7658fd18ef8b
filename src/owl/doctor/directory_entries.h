#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qov {

// The paths of a directory's entries in the order the platform lists them.
// Nothing when the listing cannot be opened; an error part-way through ends
// the list with the entries read so far.
std::optional<std::vector<std::filesystem::path>> directory_entries(const std::filesystem::path& directory);

// True when the path's status (links followed) says directory; a failed
// query counts as not a directory.
bool is_directory_path(const std::filesystem::path& path);

}  // namespace qov
