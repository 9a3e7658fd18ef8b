#pragma once

// The names a database file of the home is opened by. SQLite is asked never
// to follow a link at the file's name (SQLITE_OPEN_NOFOLLOW), and opens its
// companions ("-wal", "-shm", "-journal") without following links too; a link
// planted at any of those names would otherwise make the spool or the registry,
// every message in it, at the link's target, or fail every open for good.

#include <filesystem>

namespace qov {

// Removes a link found at the file's name or at a companion's, as a name, as a
// link at a marker's name is replaced; and returns the name to open: the
// directory with its links resolved (a home or a perch may be reached
// through one, which the no-follow rule would refuse), then the file's own
// name.
std::filesystem::path database_name_to_open(const std::filesystem::path& file);

}  // namespace qov
