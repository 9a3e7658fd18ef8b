#pragma once

#include <filesystem>
#include <functional>

namespace qov {

// Hands each entry of a directory to `visit`, in the order the platform lists
// them and with the type the listing reported, one at a time: an owlery of
// many perches is never held in memory as a whole. False when the listing
// cannot be opened; an error part-way through ends the walk with the entries
// visited so far.
bool for_each_directory_entry(const std::filesystem::path& directory,
                              const std::function<void(const std::filesystem::directory_entry&)>& visit);

// True when the entry is a directory, links followed; a failed status query
// counts as not a directory. The type from the listing is used where it is
// known, so only links and entries of unknown type cost a query.
bool is_directory_entry(const std::filesystem::directory_entry& entry);

}  // namespace qov
