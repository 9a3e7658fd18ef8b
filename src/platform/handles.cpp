// The moves and ends of the handles the portable interface carries as
// integers, once for both systems; only the closing call is each system's.
// TcpConnection's are in sockets.cpp.

#include "platform/detach.h"
#include "platform/directory_watch.h"
#include "platform/each_system.h"
#include "platform/exclusive_lock.h"

#include <utility>

namespace qov::platform {

StartReport& StartReport::operator=(StartReport&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) close_system_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

StartReport::~StartReport() {
    if (handle_ != -1) close_system_handle(handle_);
}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) close_system_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ExclusiveLock::~ExclusiveLock() {
    if (handle_ != -1) close_system_handle(handle_);
}

DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), names_(std::move(other.names_)) {}

DirectoryWatch& DirectoryWatch::operator=(DirectoryWatch&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        names_ = std::move(other.names_);
    }
    return *this;
}

DirectoryWatch::~DirectoryWatch() { close(); }

}  // namespace qov::platform
