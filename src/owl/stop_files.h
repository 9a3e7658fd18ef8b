#pragma once

// Best-effort removals for stop: each is tried once and its failure ignored.

#include <filesystem>

namespace qov {

// Deletes the file (or the link itself) at `path`; a directory is left alone.
void remove_single_file(const std::filesystem::path& path);

// Deletes `path` with everything below it. A link is removed as a link: what it
// points to is never entered.
void remove_tree(const std::filesystem::path& path);

// Deletes the perch directory `perch` (in the owlery, inside the home) with
// everything in it. Other processes may have its spool open, and the owl may
// be started again at once; deleting the spool's files one by one would let a
// new spool made in between meet the old one's journal or shared-memory index
// and take them for its own. So the perch first leaves the owlery in one
// rename, to a hidden name in the home, and is deleted there. Where the rename
// is not possible it is deleted in place.
void remove_perch(const std::filesystem::path& perch);

}  // namespace qov
