/*
 * Occupies a loopback port with a listener whose single queue place is taken by a connection from
 * this same object. The constructor binds and listens, then connects the filler to its own port;
 * nothing calls accept, so the place stays taken until the destructor closes both sockets.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>

namespace qov::testing {

SilentListener::SilentListener() {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) throw std::runtime_error("socket failed");
    listening_ = listening;
    // The port stays zero, so the system picks a free one; getsockname writes it back here for
    // port_ and for the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 leaves room for a single waiting connection.
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listening, 0) != 0) {
        ::close(listening);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);

    // The kernel completes this connect from the queue without an accept, so one thread can play
    // both sides.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (filler >= 0) ::close(filler);
        ::close(listening);
        throw std::runtime_error("cannot fill the accept queue");
    }
    filler_ = filler;
}

SilentListener::~SilentListener() {
    ::close(static_cast<int>(filler_));
    ::close(static_cast<int>(listening_));
}

}  // namespace qov::testing
