#pragma once

// A real TCP listener on 127.0.0.1 that accepts connections and records the
// exact bytes each one sent until it closed. Given an answer, it writes that
// answer once a whole frame has arrived, as a listener acknowledges; an empty
// answer closes the connection there without a word. Given a `taken`
// function, it runs that with the bytes of the whole frame first, as a
// listener stores what it takes.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qov::testing {

// True when `bytes` hold at least one whole frame: the 4-byte big-endian
// length and that many bytes of text, after the message key record that may
// come first (a length with its highest bit set).
inline bool holds_whole_frame(std::string_view bytes) {
    for (bool key_allowed = true;; key_allowed = false) {
        if (bytes.size() < 4) return false;
        std::size_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
        const bool key = key_allowed && (length & 0x80000000u) != 0;
        if (key) length &= 0x7FFFFFFFu;
        if (bytes.size() < 4 + length) return false;
        if (!key) return true;
        bytes.remove_prefix(4 + length);
    }
}

class TcpListener {
public:
    using Taken = std::function<void(std::string_view bytes)>;

    explicit TcpListener(std::optional<std::string> answer = std::nullopt, Taken taken = {});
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
    std::optional<std::string> answer_;
    Taken taken_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
std::uint16_t refused_port();

}  // namespace qov::testing
