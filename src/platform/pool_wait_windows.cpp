/*
 * hold supplies the handle, start registers it with the thread pool, on_signal passes a signal on
 * as a byte from writer_ to signal_, and the destructor ends the wait before it closes the handle.
 */
#include "platform/pool_wait_windows.h"

#include <winsock2.h>

#include <system_error>
#include <utility>

namespace qov::platform {

void CALLBACK PoolWait::on_signal(void* context, BOOLEAN) {
    auto* wait = static_cast<PoolWait*>(context);
    if (wait->before_each_ != nullptr) wait->before_each_(wait->object_);
    ::send(static_cast<SOCKET>(wait->writer_.handle()), "s", 1, 0);
}

PoolWait::~PoolWait() {
    // Given INVALID_HANDLE_VALUE, the call returns only once a callback under
    // way has finished with the object and the writer.
    if (wait_ != nullptr) ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    if (close_ != nullptr) close_(object_);
}

void PoolWait::hold(HANDLE object, BOOL(WINAPI* close)(HANDLE)) {
    object_ = object;
    close_ = close;
}

Result<void> PoolWait::start(bool once, void (*before_each)(HANDLE), const char* what) {
    auto pair = connected_pair();
    if (!pair) return std::unexpected(pair.error());
    // Whatever on_signal reads is set before registering: if the object is already signalled, the
    // callback can run before the call below returns.
    signal_ = std::move(pair->first);
    writer_ = std::move(pair->second);
    before_each_ = before_each;
    if (!::RegisterWaitForSingleObject(&wait_, object_, on_signal, this, INFINITE,
                                       once ? WT_EXECUTEONLYONCE : WT_EXECUTEDEFAULT)) {
        // Null keeps the destructor from unregistering a wait that was never made; it still closes
        // the object.
        wait_ = nullptr;
        return std::unexpected(
            Error::io(what, std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
    }
    return {};
}

}  // namespace qov::platform
