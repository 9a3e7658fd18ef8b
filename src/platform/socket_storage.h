#pragma once

// The one conversion between a SocketAddress and the system's socket address,
// both ways, shared by the POSIX and the Windows file: both speak the BSD
// structures, only their headers differ.

#include "platform/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace qov::platform {

struct SocketStorage {
    sockaddr_storage storage{};
    int length = 0;  // the bytes of `storage` in use

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

inline SocketStorage socket_storage(const SocketAddress& address) {
    SocketStorage result;
    if (address.is_ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        std::memcpy(&v6->sin6_addr, address.address.data(), 16);
        result.length = static_cast<int>(sizeof(sockaddr_in6));
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        std::memcpy(&v4->sin_addr, address.address.data(), 4);
        result.length = static_cast<int>(sizeof(sockaddr_in));
    }
    return result;
}

// The address the system reported (getsockname, getpeername): IPv6 or IPv4.
inline SocketAddress socket_address(const sockaddr_storage& storage) {
    SocketAddress address;
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        address.is_ipv6 = true;
        std::memcpy(address.address.data(), &v6->sin6_addr, 16);
        address.port = ntohs(v6->sin6_port);
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        std::memcpy(address.address.data(), &v4->sin_addr, 4);
        address.port = ntohs(v4->sin_port);
    }
    return address;
}

}  // namespace qov::platform
