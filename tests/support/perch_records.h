#pragma once

// Perch files as the owl processes write them, for command tests.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qov::testing {

// A valid info.json text with the six required keys. `pid_json` is the JSON
// value of "pid" as written (a number, or a quoted text); `parent_json`, when
// not empty, is the JSON value of "parent_pid".
std::string info_json(const std::string& state, const std::string& pid_json, const std::string& parent_json = "");

// Creates the perch directory when missing and writes its info.json.
void write_info(const std::filesystem::path& perch, const std::string& state, const std::string& pid_json,
                const std::string& parent_json = "");

// Creates `<owlery>/.registry` with the agents table when missing and adds a
// row, as a listening owl registers itself.
void register_listener(const std::filesystem::path& owlery, const std::string& id, const std::string& address,
                       std::int64_t pid);

}  // namespace qov::testing
