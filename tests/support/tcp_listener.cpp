/*
 * Serves loopback connections one at a time on a background thread and keeps the bytes of each.
 * The constructor binds, listens and starts serve, which polls, reads a client to its end and
 * appends the bytes to received_. The test's thread collects them through received; mutex_ guards
 * received_ and stopping_, the state both threads touch.
 */
#include "support/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace qov::testing {

namespace {

// Returns a bound socket that is not listening yet, and stores the port the system chose in place
// of zero. The caller owns the descriptor.
int bind_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TcpListener::TcpListener(std::optional<std::string> answer, Taken taken)
    : answer_(std::move(answer)), taken_(std::move(taken)) {
    socket_ = bind_loopback(port_);
    if (::listen(socket_, 16) != 0) throw std::runtime_error("listen failed");
    // The thread starts last, because serve uses the listening socket and the members set above.
    thread_ = std::thread([this] { serve(); });
}

TcpListener::~TcpListener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // serve looks at the flag only between connections, so a client still connected has to finish
    // before the join returns.
    thread_.join();
    ::close(socket_);
}

void TcpListener::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd waiting{socket_, POLLIN, 0};
        // The wait is cut at 20 ms so that an idle loop soon sees stopping_ again.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int client = ::accept(socket_, nullptr, nullptr);
        if (client < 0) continue;
        std::string bytes;
        bool answer_written = false;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // A frame may come in pieces: with a length of 5, nothing happens at 3 bytes, and the
            // answer follows once 9 have arrived.
            if (answer_ && !answer_written && holds_whole_frame(bytes)) {
                // This runs before the answer goes out, so a client that has read the answer knows
                // the function has returned.
                if (taken_) taken_(bytes);
                if (answer_->empty()) break;
                static_cast<void>(::send(client, answer_->data(), answer_->size(), MSG_NOSIGNAL));
                answer_written = true;
            }
        }
        ::close(client);
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(bytes));
    }
}

std::vector<std::string> TcpListener::received(std::size_t count, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // At the deadline the result may hold fewer than count entries, so callers check its
            // size.
            if (received_.size() >= count || std::chrono::steady_clock::now() >= deadline) return received_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::uint16_t refused_port() {
    std::uint16_t port = 0;
    const int fd = bind_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace qov::testing
