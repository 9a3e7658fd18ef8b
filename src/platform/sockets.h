#pragma once

// TCP on the loopback and between machines: client connections, listening,
// reads and writes that never wait or wait with a limit, and the wait for
// several sockets at once.

#include "platform/error.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::platform {

struct SocketAddress {
    bool is_ipv6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 uses the first four bytes
    std::uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Parses a socket address literal: "a.b.c.d:port" or "[ipv6]:port", with a
// decimal port up to 65535. No name look-up, no other spellings.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// "a.b.c.d:port" or "[ipv6]:port" (the compressed IPv6 text form), which
// parse_socket_address reads back to the same address.
std::string format_socket_address(const SocketAddress& address);

class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
    TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

// Connects with a time limit; the error's cause is the connect's own failure,
// or std::errc::timed_out when the limit passed.
Result<TcpConnection> connect_tcp(const SocketAddress& address, std::chrono::milliseconds limit);

// Writes every byte, retrying partial and interrupted writes. Never raises
// SIGPIPE. A write that takes no bytes at all is a failure.
Result<void> write_all(TcpConnection& connection, std::span<const char> bytes);

// Writes every byte like write_all, but fails (cause std::errc::timed_out) when
// the peer takes no byte at all for `progress_limit`: a peer that accepts and
// never reads (or a stopped process) would otherwise hold the writer for ever.
// A slow peer that keeps taking bytes is waited for.
Result<void> write_all_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                           std::chrono::milliseconds progress_limit);

// A listening socket and the address it is bound to: with port 0 asked for,
// the port the system chose.
struct TcpListening {
    TcpConnection socket;
    SocketAddress address;
};

// Binds and listens with a long accept queue. The socket does not block and is
// not inherited by child processes.
Result<TcpListening> listen_tcp(const SocketAddress& address);

// Takes one connection from the accept queue without waiting; nothing when the
// queue is empty. The connection does not block and is not inherited.
Result<std::optional<TcpConnection>> accept_tcp(const TcpConnection& listening);

// Reads what has arrived, at most buffer.size() bytes, without waiting: the
// number of bytes, or 0 when the peer has closed its side. Nothing arrived yet
// is the error std::errc::operation_would_block.
Result<std::size_t> read_available(TcpConnection& connection, std::span<char> buffer);

// Writes what the connection takes at once, without waiting: the number of
// bytes written (possibly fewer than given), or std::errc::operation_would_block
// when it takes none now. A peer that has gone away is an error, never a
// signal.
Result<std::size_t> write_available(TcpConnection& connection, std::span<const char> bytes);

// Two sockets connected to each other, neither blocking nor inherited: a
// byte written to the second makes the first readable, so a thread can wake
// another that waits in wait_readable on the first. A socket pair on POSIX, a loopback TCP
// connection on Windows, which has no pair of its own that its poll can watch.
Result<std::pair<TcpConnection, TcpConnection>> connected_pair();

// Closes the connection with a reset instead of an orderly end: a peer that
// writes afterwards gets a failed write rather than a write that seems to
// succeed into a connection nobody reads.
void reset_connection(TcpConnection& connection);

// Waits until one of `sockets` is readable (bytes, the end of the stream, or a
// connection waiting to be accepted), a stop is requested (see
// catch_stop_requests in platform/stop_requests.h), or `limit` passes.
// `readable` gets one entry per socket.
Result<void> wait_readable(std::span<const TcpConnection* const> sockets, std::vector<bool>& readable,
                           std::chrono::milliseconds limit);

// For each accepted loopback connection, whether the process at its other
// end runs as this process's user; nothing where the system cannot tell (a
// peer that is not local, or one that closed its end before the connection
// was accepted, whose owner Linux no longer shows). Asked for a whole round
// of accepted connections at once because Windows answers only with the
// table of every connection the system holds.
std::vector<std::optional<bool>> peers_are_same_user(std::span<const TcpConnection> connections);

}  // namespace qov::platform
