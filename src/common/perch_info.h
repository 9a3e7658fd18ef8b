#pragma once

// The perch record `info.json`, written by owl processes and read strictly:
// anything invalid counts as no record at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qov {

enum class OwlState { Listener, Capsule, Live, Psyche, Spine, Touch, Working };

// The lower-case name, as in the file and in list rows.
std::string_view owl_state_name(OwlState state);

// `pid` is an unsigned 32-bit number or any text; only the number is a pid.
using PidValue = std::variant<std::uint32_t, std::string>;

struct InfoJson {
    std::string owl_id;
    std::string started;
    std::string mode;
    PidValue pid;
    std::string session_id;
    OwlState state = OwlState::Listener;
    std::optional<std::uint32_t> parent_pid;
    std::optional<std::string> parent_id;
    std::optional<std::string> agent_id;
};

// Parses the file's text; nothing when any rule is broken.
std::optional<InfoJson> parse_info(std::string_view text);

// Read `<perch>/info.json` afresh; every problem yields nothing.
std::optional<InfoJson> read_info(const std::filesystem::path& perch);
std::optional<std::uint32_t> read_pid(const std::filesystem::path& perch);
std::optional<std::uint32_t> read_parent_pid(const std::filesystem::path& perch);

}  // namespace qov
