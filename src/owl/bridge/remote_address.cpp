/*
 * Checks machine names, derives one from a host name, and splits addresses, all by one set of
 * allowed characters.
 */
#include "owl/bridge/remote_address.h"

#include <algorithm>

namespace qov {

namespace {

bool is_machine_character(char c) {
    // Explicit ranges keep the answer independent of the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_machine_name(std::string_view name) {
    return !name.empty() && name.size() <= longest_machine_name && std::ranges::all_of(name, is_machine_character);
}

std::string machine_name_from_host(std::string_view host) {
    host = host.substr(0, host.find('.'));
    std::string name;
    // Works byte by byte, so a two-byte UTF-8 letter becomes two dashes.
    for (const char c : host.substr(0, longest_machine_name)) name += is_machine_character(c) ? c : '-';
    return name.empty() ? std::string("owl") : name;
}

std::optional<RemoteAddress> parse_remote_address(std::string_view target) {
    // "a@b@c" gives id "a@b" and machine "c".
    const auto at = target.rfind('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const auto machine = target.substr(at + 1);
    if (!is_machine_name(machine)) return std::nullopt;
    return RemoteAddress{std::string(target.substr(0, at)), std::string(machine)};
}

}  // namespace qov
