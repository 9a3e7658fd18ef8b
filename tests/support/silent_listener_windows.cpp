// Windows counterpart of silent_listener.cpp, on Winsock.

#include "support/silent_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace qov::testing {

namespace {

// The static runs WSAStartup once per process, even with several threads calling. A failure is
// remembered too, so later calls throw again without a new attempt.
void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}

// The handle is not inheritable: a child process holding a copy would keep the socket open after
// closesocket here.
SOCKET new_socket() { return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT); }

}  // namespace

SilentListener::SilentListener() {
    // Winsock has to be started before the first socket call, or that call fails.
    start_sockets();
    const SOCKET listening = new_socket();
    if (listening == INVALID_SOCKET) throw std::runtime_error("socket failed");
    // Port zero lets the system choose; getsockname then fills in the real port, which the
    // filler's connect below needs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // A backlog of 0 leaves room for a single waiting connection.
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listening, 0) != 0) {
        ::closesocket(listening);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ::ntohs(address.sin_port);
    listening_ = static_cast<std::intptr_t>(listening);

    const SOCKET filler = new_socket();
    if (filler == INVALID_SOCKET || ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (filler != INVALID_SOCKET) ::closesocket(filler);
        ::closesocket(listening);
        // The destructor does not run when a constructor throws, so both sockets are closed by
        // hand before this.
        throw std::runtime_error("cannot fill the accept queue");
    }
    filler_ = static_cast<std::intptr_t>(filler);
}

SilentListener::~SilentListener() {
    ::closesocket(static_cast<SOCKET>(filler_));
    ::closesocket(static_cast<SOCKET>(listening_));
}

}  // namespace qov::testing
