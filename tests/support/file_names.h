#pragma once

// File names that only some platforms can hold.

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace qov::testing {

// Where paths are byte strings, file names (and environment values) need not
// be valid UTF-8; elsewhere they are always Unicode.
inline constexpr bool byte_string_paths = std::is_same_v<std::filesystem::path::value_type, char>;

// A file name that has no exact UTF-8 form: an invalid byte where names are
// bytes, an unpaired surrogate where they are UTF-16. Either way it is shown
// with U+FFFD in its place.
inline std::filesystem::path name_that_is_not_unicode(const std::string& prefix, const std::string& suffix = "") {
    if constexpr (byte_string_paths) {
        return prefix + "\xff" + suffix;
    } else {
        std::wstring wide(prefix.begin(), prefix.end());
        wide += static_cast<wchar_t>(0xD800);
        wide.append(suffix.begin(), suffix.end());
        return wide;
    }
}

// Some file systems (Wine's, for one) refuse such names; a test that needs one
// is skipped there.
inline bool can_create_directory(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error;
}

}  // namespace qov::testing
