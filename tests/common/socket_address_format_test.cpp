// The listener registers the address it is bound to in the form send parses.

#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qov::platform::format_socket_address;
using qov::platform::parse_socket_address;

TEST(SocketAddressFormat, WritesTheShortFormThatParsesBackToTheSameAddress) {
    struct Case {
        std::string written, expected;
    };
    const std::vector<Case> cases{
        {"127.0.0.1:0", "127.0.0.1:0"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::]:1", "[::]:1"},
        {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80"},
        {"[1:0:0:1:0:0:0:1]:2", "[1:0:0:1::1]:2"},       // the longer run of zeros is the one shortened
        {"[1:0:0:1:0:0:1:1]:2", "[1::1:0:0:1:1]:2"},     // of equal runs, the first
        {"[1:0:1:1:1:1:1:1]:2", "[1:0:1:1:1:1:1:1]:2"},  // a single zero group stays
        {"[::ffff:1.2.3.4]:3", "[::ffff:102:304]:3"},
    };
    for (const auto& c : cases) {
        const auto address = parse_socket_address(c.written);
        ASSERT_TRUE(address) << c.written;
        const std::string text = format_socket_address(*address);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(parse_socket_address(text), address) << text;
    }
}

}  // namespace
