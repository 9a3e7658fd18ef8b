#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qov {

// The file's bytes, or nothing when it cannot be opened or read (a directory
// included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qov
