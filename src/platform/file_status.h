#pragma once

// What the file system says about a path without opening it: its kind, its
// last change, its permissions, the path it resolves to, and the current
// directory. Every query answers nothing (or false) when the system cannot
// be asked, a missing file among those cases, so that no caller mistakes a
// failed look for an answer.

#include "platform/error.h"

#include <filesystem>
#include <optional>

namespace qov::platform {

// The kind of what `path` leads to, links followed.
std::optional<std::filesystem::file_type> file_type_of(const std::filesystem::path& path);

// The kind of the entry at `path` itself: a link is a link.
std::optional<std::filesystem::file_type> entry_type_of(const std::filesystem::path& path);

// True when `path` leads to a directory, links followed.
bool is_directory(const std::filesystem::path& path);

// True when the entry at `path` is a symbolic link.
bool is_link(const std::filesystem::path& path);

// When the file at `path` (links followed) was last written.
std::optional<std::filesystem::file_time_type> last_write_time(const std::filesystem::path& path);

// The permissions of what `path` leads to (links followed).
std::optional<std::filesystem::perms> file_permissions(const std::filesystem::path& path);

// Gives what `path` leads to exactly `permissions`. Best effort: a failure is
// ignored, as by its one caller, which only hands back a mode a file had.
void set_file_permissions(const std::filesystem::path& path, std::filesystem::perms permissions);

// The absolute path without links, "." or ".." that `path` resolves to; the
// path must exist.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The process's current directory. The error, of kind io, carries the
// system's cause.
Result<std::filesystem::path> current_directory();

}  // namespace qov::platform
