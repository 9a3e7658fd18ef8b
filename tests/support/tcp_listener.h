#pragma once

// A real TCP listener on 127.0.0.1 that accepts connections and records the
// exact bytes each one sent until it closed.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qov::testing {

class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits up to `milliseconds` for `count` connections to have closed and
    // returns what each one sent, in order of arrival.
    std::vector<std::string> received(std::size_t count, int milliseconds = 5000);

private:
    void serve();

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
    bool stopping_ = false;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
std::uint16_t refused_port();

}  // namespace qov::testing
