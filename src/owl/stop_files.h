#pragma once

// Best-effort removals for stop: each is tried once and its failure ignored.

#include <filesystem>

namespace qov {

// Deletes the file (or the link itself) at `path`; a directory is left alone.
void remove_single_file(const std::filesystem::path& path);

// Deletes `path` with everything below it. A link is removed as a link: what it
// points to is never entered.
void remove_tree(const std::filesystem::path& path);

}  // namespace qov
