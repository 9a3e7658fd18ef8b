#pragma once

#include "common/layout.h"

#include <filesystem>

namespace qov {

// Deletes the perch directory `perch` (in the layout's owlery) with
// everything in it. Other processes may have its spool open, and the owl may
// be started again at once; deleting the spool's files one by one would let a
// new spool made in between meet the old one's journal or shared-memory index
// and take them for its own. So the perch first leaves the owlery in one
// rename, to a hidden name in the layout's home, and is deleted there. Where
// the rename is not possible it is deleted in place. Best effort.
void remove_perch(const Layout& layout, const std::filesystem::path& perch);

}  // namespace qov
