// The address parser is our own so that Windows accepts exactly what POSIX
// does; here it is held against the C library's inet_pton, on hand-picked
// spellings and on many random ones.

#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qov {
namespace {

// What inet_pton makes of the host, as our parser's result would carry it.
std::optional<platform::SocketAddress> reference(const std::string& host, bool ipv6, std::uint16_t port) {
    platform::SocketAddress address;
    address.is_ipv6 = ipv6;
    address.port = port;
    if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, host.c_str(), address.address.data()) != 1) return std::nullopt;
    return address;
}

void expect_same_as_inet_pton(const std::string& host) {
    SCOPED_TRACE(host);
    if (host.find('\0') != std::string::npos) return;  // inet_pton would stop there
    EXPECT_EQ(platform::parse_socket_address(host + ":7"), reference(host, false, 7));
    EXPECT_EQ(platform::parse_socket_address("[" + host + "]:7"), reference(host, true, 7));
}

TEST(SocketAddressParser, AgreesWithInetPtonOnEdgeCases) {
    const std::vector<std::string> hosts = {
        "",
        "0.0.0.0",
        "1.2.3.4",
        "255.255.255.255",
        "256.1.1.1",
        "1.2.3.04",
        "00.1.1.1",
        "0.01.1.1",
        "1.2.3",
        "1.2.3.4.",
        ".1.2.3.4",
        "1..2.3",
        "1.2.3.4.5",
        "1234.1.1.1",
        "1.2.3.-4",
        "1.2.3.4 ",
        "::",
        ":",
        ":::",
        "::1",
        "1::",
        "1:::",
        "::1::",
        "1::2::3",
        ":1::",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:",
        ":1:2:3:4:5:6:7",
        "12345::",
        "01234::",
        "0000::",
        "FFFF::ffff",
        "g::",
        "::ffff:1.2.3.4",
        "::1.2.3.4",
        "1.2.3.4::",
        "::ffff:1.2.3",
        "::ffff:01.2.3.4",
        "::ffff:1.2.3.4:5",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1:2:3:4:5::1.2.3.4",
        "1:2:3:4:5:6::1.2.3.4",
        "::1234.1.1.1",
        "::a.1.1.1",
        "::.1.2.3",
        "1.2.3.4",
        "::1%lo",
        "fe80::1%1",
        " ::1",
        "::1 ",
    };
    for (const auto& host : hosts) expect_same_as_inet_pton(host);
}

TEST(SocketAddressParser, AgreesWithInetPtonOnRandomText) {
    // Short strings over the characters that matter, biased towards
    // near-valid forms by the many digits, colons and dots.
    constexpr std::string_view alphabet = "0123456789abcdefABCDEFg:::...%";
    std::mt19937 generator(20240607);
    std::uniform_int_distribution<std::size_t> length(0, 18);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 200000; ++round) {
        std::string host(length(generator), ' ');
        for (char& c : host) c = alphabet[pick(generator)];
        const auto ours4 = platform::parse_socket_address(host + ":7");
        const auto ours6 = platform::parse_socket_address("[" + host + "]:7");
        if (ours4 != reference(host, false, 7) || ours6 != reference(host, true, 7)) {
            ADD_FAILURE() << "differs from inet_pton on \"" << host << "\"";
            return;
        }
    }
}

}  // namespace
}  // namespace qov
