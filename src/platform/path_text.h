#pragma once

// Paths to and from UTF-8 text. Everything above the platform layer speaks
// UTF-8; a path is built from text and shown as text only through these, never
// through a narrow code page.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qov::platform {

// A path component or path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// A path's text for display: UTF-8 with every invalid sequence replaced by
// U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// A path's name as text that leads back to the same file: on POSIX its bytes
// as stored, whatever they are; on Windows its UTF-8 form, or nothing when
// the UTF-16 name has none (an unpaired surrogate), rather than a replaced
// text that would name another file.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

}  // namespace qov::platform
