#pragma once

// How an owl of another machine is named: `ID@MACHINE`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

struct RemoteAddress {
    std::string id;
    std::string machine;

    std::string text() const { return id + "@" + machine; }
};

// A machine name travels in subjects and consumer names, where dots and
// wildcards have meanings of their own: 1 to 64 letters, digits, '-' or '_'.
inline constexpr std::size_t longest_machine_name = 64;
bool is_machine_name(std::string_view name);

// The name a machine takes when none is given: the host name up to its first
// dot, every other character not allowed in a machine name turned into '-'.
// "owl" when the host has no usable name.
std::string machine_name_from_host(std::string_view host);

// Splits at the last '@', so an id may itself hold one. Nothing when the id
// part is empty or the machine part is not a machine name.
std::optional<RemoteAddress> parse_remote_address(std::string_view target);

}  // namespace qov
