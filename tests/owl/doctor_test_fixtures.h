#pragma once

// Small fixtures shared by the doctor's tests: rows as comparable tuples and
// perches marked ready.

#include "owl/doctor.h"
#include "support/file_names.h"
#include "support/temp_home.h"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qov::testing {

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
