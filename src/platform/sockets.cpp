// The socket operations written once for both systems over the parts each
// system does its own way (platform/each_system.h).

#include "platform/sockets.h"

#include "platform/each_system.h"

#include <utility>

namespace qov::platform {

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) close_socket(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    if (handle_ >= 0) close_socket(handle_);
}

Result<void> write_all_with_progress_limit(TcpConnection& connection, std::span<const char> bytes,
                                           std::chrono::milliseconds progress_limit) {
    if (auto error = send_with_progress_limit(connection, bytes, progress_limit)) {
        return std::unexpected(Error::io("cannot send", error));
    }
    return {};
}

}  // namespace qov::platform
