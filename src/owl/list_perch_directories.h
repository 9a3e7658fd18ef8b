#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qov {

// The entries of the owlery that are directories, links followed, in the
// order the platform lists them. Entries that cannot be read and everything
// that is not a directory (".registry", ".session-cache") are left out.
// Nothing when the owlery cannot be listed at all.
std::optional<std::vector<std::filesystem::path>> list_perch_directories(const std::filesystem::path& owlery);

// The same directories by name alone (one path component each), for a caller
// that holds them all at once: a name takes a few bytes where a whole path
// keeps its parsed components, some hundreds of bytes per perch.
std::optional<std::vector<std::filesystem::path>> list_perch_names(const std::filesystem::path& owlery);

}  // namespace qov
