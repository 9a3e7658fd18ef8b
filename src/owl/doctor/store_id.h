#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qov {

// The id that makes the store operations (which form `<owlery>/<id>`) reach
// exactly this directory name. Where paths are byte strings it is the raw
// name, even when that is not valid UTF-8; where they are wide strings it is
// the UTF-8 text, and nothing when the name has no exact UTF-8 form. The
// display text with U+FFFD must never be used here: it names another,
// nonexistent perch that the spool would create.
std::optional<std::string> store_id(const std::filesystem::path& directory_name);

}  // namespace qov
