// Windows counterpart of tcp_listener.cpp, on Winsock. The listening socket is
// kept in the header's int: Winsock handles are kernel handles, whose
// significant bits fit in 32 bits.

#include "support/tcp_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace qov::testing {

namespace {

// The static's initializer runs once, also when threads race for it, and its result is kept: after
// a failed start each call throws.
void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}

// Binds to a port of the system's choice and reports it through the reference. The socket does not
// listen yet, and the caller has to close it.
SOCKET bind_loopback(std::uint16_t& port) {
    start_sockets();
    // Without the no-inherit flag, a child process started with handle inheritance would hold the
    // socket too and keep the port in use after the close here.
    const SOCKET handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // Exclusive use, so that no other socket can take over the port while a
    // test relies on who listens there.
    BOOL exclusive = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(handle);
        throw std::runtime_error("bind failed");
    }
    // Winsock takes the length as an int and reads it as the buffer's size before it writes the
    // address back.
    int length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    port = ::ntohs(address.sin_port);
    return handle;
}

// Turns the int kept in the header back into the type Winsock calls expect.
SOCKET socket_of(int handle) { return static_cast<SOCKET>(handle); }

}  // namespace

TcpListener::TcpListener(std::optional<std::string> answer, Taken taken)
    : answer_(std::move(answer)), taken_(std::move(taken)) {
    const SOCKET handle = bind_loopback(port_);
    socket_ = static_cast<int>(handle);
    if (::listen(handle, 16) != 0) throw std::runtime_error("listen failed");
    // Started only once the socket listens and the members are set, since serve reads them at
    // once.
    thread_ = std::thread([this] { serve(); });
}

TcpListener::~TcpListener() {
    {
        // The lock pairs with the one in serve, which reads the flag at the top of its loop.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The socket is closed only after the join, so serve never polls a closed handle. An open
    // client connection delays the join until it ends.
    thread_.join();
    ::closesocket(socket_of(socket_));
}

void TcpListener::serve() {
    const SOCKET listening = socket_of(socket_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        WSAPOLLFD waiting{listening, POLLRDNORM, 0};
        // Both a timeout (0) and an error (negative) lead back to the check of stopping_, at most
        // 20 ms later when idle.
        if (::WSAPoll(&waiting, 1, 20) <= 0) continue;
        const SOCKET client = ::accept(listening, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::string bytes;
        bool answer_written = false;
        char buffer[65536];
        for (;;) {
            const int n = ::recv(client, buffer, sizeof buffer, 0);
            // Zero means the client closed its side and a negative value an error; either way the
            // bytes read so far are kept.
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // Tested on all bytes so far, as one recv may bring part of a frame or several.
            // answer_written limits the answer to one per connection.
            if (answer_ && !answer_written && holds_whole_frame(bytes)) {
                if (taken_) taken_(bytes);
                // An empty answer ends the connection here, after taken_ has run, and the bytes
                // are still recorded below.
                if (answer_->empty()) break;
                static_cast<void>(::send(client, answer_->data(), static_cast<int>(answer_->size()), 0));
                answer_written = true;
            }
        }
        ::closesocket(client);
        // The lock is taken only now, so received can look at earlier connections while a client
        // is being read.
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(bytes));
    }
}

std::vector<std::string> TcpListener::received(std::size_t count, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The size and the copy are taken under one lock. A count of 0 returns at once.
            if (received_.size() >= count || std::chrono::steady_clock::now() >= deadline) return received_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The socket is bound but never listens; closing it frees the port, whose number is all that is
// kept.
std::uint16_t refused_port() {
    std::uint16_t port = 0;
    ::closesocket(bind_loopback(port));
    return port;
}

}  // namespace qov::testing
