#pragma once

#include <filesystem>

namespace qov {

// Returns a perch to idle: deletes the markers "ready", "poison", ".idle-ready"
// and ".has-messages", and every entry directly inside "inbox" whose extension
// is exactly "msg". The directory, info.json, the spool and every other file
// stay. Best effort: each deletion is tried once and its failure ignored.
void reset_perch(const std::filesystem::path& perch);

// True when the name's extension (the part after its last ".", unless that dot
// is the name's first character) is exactly "msg", case-sensitively.
bool has_message_extension(const std::filesystem::path& name);

}  // namespace qov
