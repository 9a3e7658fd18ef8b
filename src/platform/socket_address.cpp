// Socket address literals, parsed without the C library so that every platform
// accepts exactly the same spellings. The address rules are those of the
// POSIX inet_pton: dotted-quad IPv4 with decimal parts and no leading zeros,
// and IPv6 in its text form with at most one "::" and an optional dotted-quad
// tail; no zone, no prefix length, no white space.

#include "platform/sockets.h"

#include <cstddef>

namespace qov::platform {

namespace {

// Four decimal parts of one to three digits, each at most 255, without
// leading zeros ("0" itself is fine).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t part = 0;
    std::size_t position = 0;
    for (;;) {
        if (part == bytes.size()) return std::nullopt;
        std::size_t digits = 0;
        unsigned value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            if (digits == 1 && value == 0) return std::nullopt;  // leading zero
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            if (value > 255) return std::nullopt;
            ++digits;
            ++position;
        }
        if (digits == 0) return std::nullopt;
        bytes[part++] = static_cast<std::uint8_t>(value);
        if (position == text.size()) break;
        if (text[position] != '.') return std::nullopt;
        ++position;
    }
    if (part != bytes.size()) return std::nullopt;
    return bytes;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of one to four hexadecimal digits separated by ":", one "::" standing
// for at least one zero group, and optionally a dotted quad in place of the
// last two groups.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;          // bytes written so far
    std::optional<std::size_t> gap;  // where "::" stands, in bytes
    std::size_t position = 0;

    if (text.empty()) return std::nullopt;
    if (text[0] == ':') {
        // A leading colon only comes as part of "::".
        if (text.size() < 2 || text[1] != ':') return std::nullopt;
        gap = 0;
        position = 2;
    }

    while (position < text.size()) {
        const std::size_t group_start = position;
        unsigned value = 0;
        std::size_t digits = 0;
        while (position < text.size() && hex_value(text[position]) >= 0) {
            if (digits == 4) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(hex_value(text[position]));
            ++digits;
            ++position;
        }

        if (position < text.size() && text[position] == '.') {
            // A dotted quad ends the address and fills two groups.
            if (filled + 4 > bytes.size()) return std::nullopt;
            const auto tail = parse_ipv4(text.substr(group_start));
            if (!tail) return std::nullopt;
            for (std::uint8_t byte : *tail) bytes[filled++] = byte;
            position = text.size();
            break;
        }
        if (digits == 0) {
            // An empty group is the second colon of "::" (the leading one was
            // taken above); anything else here is not part of an address.
            if (position >= text.size() || text[position] != ':' || gap) return std::nullopt;
            gap = filled;
            ++position;
            continue;
        }
        if (filled + 2 > bytes.size()) return std::nullopt;
        bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
        bytes[filled++] = static_cast<std::uint8_t>(value & 0xFF);
        if (position == text.size()) break;
        if (text[position] != ':') return std::nullopt;
        ++position;
        if (position == text.size()) return std::nullopt;  // a lone trailing colon
    }

    if (gap) {
        // "::" must stand for at least one group.
        if (filled == bytes.size()) return std::nullopt;
        const std::size_t moved = filled - *gap;
        const std::size_t shift = bytes.size() - filled;
        for (std::size_t i = moved; i > 0; --i) bytes[*gap + shift + i - 1] = bytes[*gap + i - 1];
        for (std::size_t i = 0; i < shift; ++i) bytes[*gap + i] = 0;
        filled = bytes.size();
    }
    if (filled != bytes.size()) return std::nullopt;
    return bytes;
}

// Strict decimal port: one to five digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress result;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        const auto address = parse_ipv6(text.substr(1, close - 1));
        if (!address) return std::nullopt;
        result.is_ipv6 = true;
        result.address = *address;
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto address = parse_ipv4(text.substr(0, colon));
        if (!address) return std::nullopt;
        for (std::size_t i = 0; i < address->size(); ++i) result.address[i] = (*address)[i];
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    result.port = *port;
    return result;
}

}  // namespace qov::platform

namespace qov::platform {

// IPv6 in the recommended text form: lower-case hexadecimal groups without
// leading zeros, the longest run of two or more zero groups (the first of
// equal ones) written "::".
std::string format_socket_address(const SocketAddress& address) {
    if (!address.is_ipv6) {
        std::string text;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) text += '.';
            text += std::to_string(address.address[i]);
        }
        return text + ":" + std::to_string(address.port);
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(address.address[2 * i]) << 8 | address.address[2 * i + 1];
    }
    std::size_t best_start = 8, best_length = 0;
    for (std::size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && groups[end] == 0) ++end;
        if (end - i > best_length && end - i >= 2) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        if (i > 0 && text.back() != ':') text += ':';
        std::string group;
        unsigned value = groups[i];
        do {
            group.insert(group.begin(), digits[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        text += group;
    }
    return text + "]:" + std::to_string(address.port);
}

}  // namespace qov::platform
