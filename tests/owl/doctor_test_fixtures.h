#pragma once

// Small fixtures shared by the doctor's tests: rows as comparable tuples and
// perches marked ready.

#include "owl/doctor.h"
#include "support/temp_home.h"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <system_error>
#include <type_traits>
#include <vector>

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

using Row = std::tuple<std::string, std::string, std::string>;  // name, status, detail

inline std::vector<Row> rows_of(const CheckRows& rows) {
    std::vector<Row> result;
    if (!rows) return result;
    for (const auto& row : *rows) result.emplace_back(row.name, to_text(row.status), row.detail);
    return result;
}

inline std::vector<Row> rows_of(const DoctorOutcome& outcome) {
    std::vector<Row> result;
    for (const auto& check : outcome.checks) result.emplace_back(check.name, check.status, check.detail);
    return result;
}

// A perch directory with a `ready` marker and, when given, an info.json.
inline void make_ready_perch(const std::filesystem::path& perch, const std::optional<std::string>& info) {
    std::filesystem::create_directories(perch);
    write_text(perch / "ready", "");
    if (info) write_text(perch / "info.json", *info);
}

}  // namespace qov::testing
