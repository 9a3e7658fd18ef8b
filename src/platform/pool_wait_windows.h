#pragma once

// A wait of the system's thread pool on an object (a process, a change
// notification) that writes a byte to one end of a connected pair each time
// the object is signalled. The other end is a socket, which wait_readable can
// wait on; it cannot wait on the object itself. Windows only: the process end
// signal and the directory tree watch are made of it.

#include "platform/error.h"
#include "platform/sockets.h"

#include <windows.h>

namespace qov::platform {

class PoolWait {
public:
    PoolWait() = default;
    PoolWait(const PoolWait&) = delete;
    PoolWait& operator=(const PoolWait&) = delete;
    ~PoolWait();

    // Takes `object`, which `close` closes once the wait has ended.
    void hold(HANDLE object, BOOL(WINAPI* close)(HANDLE));

    // Starts waiting on the object held, for its first signal alone or for
    // every one. `before_each`, when given, runs on the pool's thread before
    // the byte is written (a change notification is armed again there). The
    // wait must not move while it waits: it is kept in a state on the heap.
    // A failure's text is `what`, with the system's cause.
    Result<void> start(bool once, void (*before_each)(HANDLE), const char* what);

    const TcpConnection& signal() const { return signal_; }

private:
    static void CALLBACK on_signal(void* context, BOOLEAN timed_out);

    HANDLE object_ = nullptr;
    BOOL(WINAPI* close_)(HANDLE) = nullptr;
    HANDLE wait_ = nullptr;
    void (*before_each_)(HANDLE) = nullptr;
    TcpConnection signal_;
    TcpConnection writer_;
};

}  // namespace qov::platform
