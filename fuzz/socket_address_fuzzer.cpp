// Registry addresses are written by other programs. The parser is compared
// with the C library's inet_pton, whose address spellings it promises to
// accept exactly, and with a plain reading of the decimal port.

#include "fuzz_check.h"
#include "platform/sockets.h"

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using qov::fuzzing::require;
using qov::platform::SocketAddress;

std::optional<std::uint16_t> reference_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// inet_pton reads a C string: a NUL inside the text would end it early.
bool library_parse(int family, std::string_view text, void* bytes) {
    if (text.find('\0') != std::string_view::npos) return false;
    return ::inet_pton(family, std::string(text).c_str(), bytes) == 1;
}

std::optional<SocketAddress> reference_address(std::string_view text) {
    SocketAddress result;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
        if (!library_parse(AF_INET6, text.substr(1, close - 1), result.address.data())) return std::nullopt;
        result.is_ipv6 = true;
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        if (!library_parse(AF_INET, text.substr(0, colon), result.address.data())) return std::nullopt;
        port = text.substr(colon + 1);
    }
    const auto number = reference_port(port);
    if (!number) return std::nullopt;
    result.port = *number;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = qov::platform::parse_socket_address(text);
    const auto expected = reference_address(text);
    require(parsed.has_value() == expected.has_value(), "the same spellings as inet_pton are accepted");
    if (parsed) require(*parsed == *expected, "an accepted address has inet_pton's bytes and the written port");
    return 0;
}
