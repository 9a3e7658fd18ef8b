#pragma once

// The system's socket address for a SocketAddress, shared by the POSIX and the
// Windows file: both speak the BSD structures, only their headers differ.

#include "platform/platform.h"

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

}  // namespace qov::platform
