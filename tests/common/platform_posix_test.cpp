// Writing to a peer that has gone: on POSIX the signal a broken pipe raises
// must not end the process. Writing to a peer that never reads: the progress
// limit ends the write.

#include "platform/sockets.h"
#include "support/stalled_listener_posix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qov {
namespace {

platform::SocketAddress loopback(std::uint16_t port) {
    platform::SocketAddress address;
    address.address = {127, 0, 0, 1};
    address.port = port;
    return address;
}

// A listener that accepts one connection and closes it at once.
class ClosingPeer {
public:
    ClosingPeer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 1);
    }
    ~ClosingPeer() { ::close(socket_); }
    ClosingPeer(const ClosingPeer&) = delete;
    ClosingPeer& operator=(const ClosingPeer&) = delete;

    std::uint16_t port() const { return port_; }
    void accept_and_close() {
        const int client = ::accept(socket_, nullptr, nullptr);
        if (client >= 0) ::close(client);
    }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

TEST(WriteAll, ClosedPeerGivesErrorWithoutSigpipe) {
    ClosingPeer peer;
    auto connection = platform::connect_tcp(loopback(peer.port()), std::chrono::seconds(2));
    ASSERT_TRUE(connection.has_value()) << connection.error().text();
    peer.accept_and_close();
    // The first write may still be taken before the reset arrives; a later one
    // must fail. A SIGPIPE would end this test process instead.
    const std::string chunk(64 * 1024, 'x');
    std::error_code error;
    for (int attempt = 0; attempt < 50 && !error; ++attempt) {
        if (auto written = platform::write_all(*connection, chunk); !written) error = written.error().cause();
        if (!error) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(error);
    EXPECT_TRUE(error == std::errc::broken_pipe || error == std::errc::connection_reset) << error.message();
}

TEST(WriteAllWithProgressLimit, PeerThatNeverReadsFailsAfterTheLimit) {
    testing::StalledListener peer;
    auto connection = platform::connect_tcp(loopback(peer.port()), std::chrono::seconds(2));
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    // Far more than the two sockets' buffers hold.
    const std::string bytes(16 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    const auto written = platform::write_all_with_progress_limit(*connection, bytes, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().cause(), std::make_error_code(std::errc::timed_out)) << written.error().text();
    // Ended by its limit (timed out, above), and not before it.
    EXPECT_GE(took, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace qov
