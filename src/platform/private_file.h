#pragma once

// A file another program reads and acts on (a host sources it before each
// command of its agent's): written only as a regular file of its own, never
// through a link, and made readable by this user alone when it is new.

#include "platform/error.h"

#include <filesystem>
#include <string_view>

namespace qov::platform {

// Appends `text` in one write, creating the file (0600 on POSIX, this user
// alone on Windows) when it is missing. Fails on a link (the last component
// of the path), on anything that is not a regular file, and on a short write.
// Through the system-call table, like write_file.
Result<void> append_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace qov::platform
