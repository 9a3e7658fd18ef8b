/*
 * Checks the socket, file and process calls of the platform layer and the UTF-8 helpers, partly
 * against tables and partly against real resources. The parsing and UTF-8 tests walk rows of input
 * and expected result, and a trace names the row that failed. The connection test parses the
 * address a live listener reports, connects to it, writes, and compares what the listener
 * received. The file tests work in a directory named after the process id, so test processes
 * running side by side stay apart, and remove it as their last step. No test depends on what
 * another leaves behind.
 */
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/sockets.h"
#include "platform/utf8.h"

#include "support/tcp_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qov {
namespace {

using platform::SocketAddress;

SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    SocketAddress address;
    address.address = {a, b, c, d};
    address.port = port;
    return address;
}

// The bytes are in network order, two for each group of the text form, so the group 8 in
// 1:2:3:4:5:6:7:8 is the pair 0, 8. The port is a plain number with no byte swap.
SocketAddress ipv6(std::array<std::uint8_t, 16> bytes, std::uint16_t port) {
    SocketAddress address;
    address.is_ipv6 = true;
    address.address = bytes;
    address.port = port;
    return address;
}

TEST(ParseSocketAddress, AcceptsLiterals) {
    // Ports 0 and 65535 are the ends of the accepted range. An IPv4-mapped address in brackets
    // must stay an IPv6 address, with 0xff, 0xff ahead of the four IPv4 bytes, and must not turn
    // into the plain IPv4 form.
    const std::vector<std::pair<std::string, SocketAddress>> cases = {
        {"127.0.0.1:80", ipv4(127, 0, 0, 1, 80)},
        {"0.0.0.0:0", ipv4(0, 0, 0, 0, 0)},
        {"255.255.255.255:65535", ipv4(255, 255, 255, 255, 65535)},
        {"[::1]:8080", ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 8080)},
        {"[::ffff:1.2.3.4]:1", ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, 1)},
        {"[1:2:3:4:5:6:7:8]:9", ipv6({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 9)},
        {"[::]:1", ipv6({}, 1)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = platform::parse_socket_address(text);
        // Must be fatal, because the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, expected);
    }
}

TEST(ParseSocketAddress, RejectsEverythingElse) {
    const std::vector<std::string> cases = {
        "127.1:80",
        "0x7f.0.0.1:80",
        "[127.0.0.1]:80",
        " 127.0.0.1:80",
        "127.0.0.1:80 ",
        "::1:80",
        "host:80",
        "localhost:80",
        "127.0.0.1:65536",
        "127.0.0.1:99999",
        "127.0.0.1:",
        "127.0.0.1:-1",
        "127.0.0.1:+80",
        "01.2.3.4:5",
        "256.0.0.1:80",
        "1.2.3.4.5:80",
        "1.2.3:80",
        "127.0.0.1",
        ":80",
        "",
        "[::1]",
        "[::1]80",
        "[::1]:",
        "[::1]:80:80",
        "[[::1]]:80",
        "[::1%lo]:80",
        "[::1:80",
        "::1]:80",
        "[]:80",
        "127.0.0.1:8 0",
        "127.0.0.1:0x50",
        "127.0.0.1:\xEF\xBC\x91",
        "127.0.0.1:80/",
        "[::1] :80",
        std::string("127.0.0.1\0:80", 13),
        std::string("127.0.0.1:80\0", 13),
        std::string("[::1\0]:80", 9),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::parse_socket_address(text).has_value());
    }
}

TEST(ConnectTcp, ReachesListenerAndWritesEveryByte) {
    testing::TcpListener listener;
    const auto address = platform::parse_socket_address(listener.address());
    ASSERT_TRUE(address.has_value());
    // One mebibyte, to make a single partial send unlikely to pass for a full one. The distinct
    // first and last bytes show a lost start or end in the comparison below.
    std::string payload(1 << 20, 'x');
    payload.front() = 'a';
    payload.back() = 'z';
    {
        // The inner block ends the connection's lifetime before the listener is asked for its
        // data.
        auto connection = platform::connect_tcp(*address, std::chrono::seconds(2));
        ASSERT_TRUE(connection.has_value()) << connection.error().text();
        EXPECT_TRUE(platform::write_all(*connection, payload));
    }
    const auto received = listener.received(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0], payload);
}

// The refusal ends the attempt, not its limit: a connect that waited out its
// limit would say timed out.
TEST(ConnectTcp, RefusedPortFailsFast) {
    const auto connection = platform::connect_tcp(ipv4(127, 0, 0, 1, testing::refused_port()), std::chrono::seconds(2));
    ASSERT_FALSE(connection.has_value());
    // Comparing with std::errc goes through the portable error condition, so the system's own
    // error number may differ between platforms.
    EXPECT_EQ(connection.error().cause(), std::errc::connection_refused);
}

TEST(ProcessExists, OwnProcessExists) { EXPECT_TRUE(platform::process_exists(platform::current_process_id())); }

TEST(ReplaceFile, WritesWholeContentAndLeavesNoTemporary) {
    const auto directory =
        std::filesystem::temp_directory_path() / ("qov-replace-" + std::to_string(platform::current_process_id()));
    std::filesystem::create_directories(directory);
    const auto target = directory / ".session-cache";
    // The old content has 27 bytes and the new one 4, so writing over the start without cutting
    // the file would leave a visible tail.
    ASSERT_TRUE(platform::write_file(target, "old content that is longer\n"));
    ASSERT_TRUE(platform::replace_file(target, "new\n"));
    EXPECT_EQ(platform::read_regular_file(target), std::optional<std::string>("new\n"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++entries;
    // The target must be the only entry; a temporary file left beside it would make this 2.
    EXPECT_EQ(entries, 1U);
    std::filesystem::remove_all(directory);
}

TEST(ReadRegularFile, ReadsRegularFilesOnly) {
    const auto directory =
        std::filesystem::temp_directory_path() / ("qov-read-" + std::to_string(platform::current_process_id()));
    std::filesystem::create_directories(directory / "directory");
    // Longer than one read block, with bytes a text mode would change.
    std::string large(10000, 'x');
    large[0] = '\r';
    large[4096] = '\n';
    // A NUL at the very end is lost if the content is ever handled as a C string.
    large.back() = '\0';
    ASSERT_TRUE(platform::write_file(directory / "large", large));
    ASSERT_TRUE(platform::write_file(directory / "empty", ""));
    EXPECT_EQ(platform::read_regular_file(directory / "large"), std::optional<std::string>(large));
    // An empty file gives an empty string, which differs from the nullopt that a directory or a
    // missing file gives.
    EXPECT_EQ(platform::read_regular_file(directory / "empty"), std::optional<std::string>(""));
    EXPECT_EQ(platform::read_regular_file(directory / "directory"), std::nullopt);
    EXPECT_EQ(platform::read_regular_file(directory / "missing"), std::nullopt);
    std::filesystem::remove_all(directory);
}

// --- UTF-8 helpers ---------------------------------------------------------

TEST(Utf8, Validity) {
    // The rows sit on both sides of each limit: F4 8F BF BF is the last code point and F4 90 80 80
    // the first value beyond it, while ED A0 80 and ED BF BF are the two ends of the surrogate
    // range.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\xA6\x89", true},   // U+1F989
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xEF\xBB\xBF", true},       // a byte-order mark is a valid character
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\x80", false},      // overlong
        {"\xF0\x80\x80\x80", false},  // overlong
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xED\xBF\xBF", false},      // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},      // lone continuation
        {"\xE2\x82", false},  // truncated at the end
        {"a\xC3", false},
        {"\xC3\xA9\xC3", false},
    };
    for (const auto& [text, valid] : cases) {
        // The text may be invalid UTF-8, so the trace shows a repaired copy.
        SCOPED_TRACE(replace_invalid_utf8(text));
        EXPECT_EQ(is_valid_utf8(text), valid);
    }
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // A run of bytes that could still have begun a valid character becomes one U+FFFD; a byte that
    // cannot continue the run starts anew. In the long row F1 80 80, E1 80 and C2 each give one,
    // then b follows, and the lone 80 gives another. F4 90 80 80 gives four, since 90 may not
    // follow F4 and the remaining bytes are lone continuations.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"valid \xC3\xA9", "valid \xC3\xA9"},
        // The example of the Unicode standard's U+FFFD substitution practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xED\xA0\x80", r + r + r},  // surrogate: ED is no prefix of A0
        {"\xE0\x80\x80", r + r + r},  // overlong: E0 is no prefix of 80
        {"\xF0\x80\x80", r + r + r},
        {"\xC0\xAF", r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82", r},  // a truncated sequence is one subpart
        {"\xF0\x9F\xA6", r},
        {"\xF0\x9F\xA6x", r + "x"},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xFF\xFE", r + r},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(expected);
        const std::string output = replace_invalid_utf8(input);
        EXPECT_EQ(output, expected);
        // Whatever the input, the result must itself pass the validity check.
        EXPECT_TRUE(is_valid_utf8(output));
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    // Trimming has to compare whole characters, not bytes: U+200A (E2 80 8A) goes but U+200B (E2
    // 80 8B) stays, and the A9 that ends U+2029 also ends é, which must survive in the row before
    // the last.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", ""},
        {" \t\n\v\f\r body \r\n", "body"},
        {"\xC2\xA0x\xC2\xA0", "x"},                                  // U+00A0
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                          // U+2028, U+2029
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},                          // U+3000
        {"\xC2\x85x\xC2\x85", "x"},                                  // U+0085
        {"\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fx", "x"},  // U+1680, U+200A, U+202F, U+205F
        {"\xE3\x80\x80\xC2\xA0 ", ""},
        {"a \xC2\xA0\xE3\x80\x80 b", "a \xC2\xA0\xE3\x80\x80 b"},    // inner white space kept
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is U+FEFF
        {"\xC3\xA9 ", "\xC3\xA9"},
        {"\x1C\x1Dx", "\x1C\x1Dx"},  // separators outside White_Space stay
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(replace_invalid_utf8(input));
        EXPECT_EQ(trim_white_space(input), expected);
    }
}

}  // namespace
}  // namespace qov
