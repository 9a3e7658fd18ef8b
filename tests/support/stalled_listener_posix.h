#pragma once

// A listener on 127.0.0.1 that accepts one connection and never reads from it,
// with a receive buffer as small as the system allows, so that a writer fills
// it after a few kilobytes and then waits. POSIX only (header-only, for the
// POSIX tests).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace qov::testing {

class StalledListener {
public:
    StalledListener() {
        listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening_ < 0) throw std::runtime_error("socket failed");
        // Inherited by the accepted connection.
        const int small = 4096;
        ::setsockopt(listening_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listening_, 1) != 0) {
            ::close(listening_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // Accepts, then holds the connection without reading until the end.
        acceptor_ = std::thread([this] { accepted_ = ::accept(listening_, nullptr, nullptr); });
    }
    ~StalledListener() {
        ::shutdown(listening_, SHUT_RDWR);  // wakes an accept still waiting
        acceptor_.join();
        if (accepted_ >= 0) ::close(accepted_);
        ::close(listening_);
    }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listening_ = -1;
    int accepted_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
};

}  // namespace qov::testing
