#pragma once

// Waiting for something to arrive in an owl's spool without holding a lock:
// a change notification on the perch where the platform has one, polling
// otherwise.

#include "common/layout.h"
#include "platform/directory_watch.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace qov {

class SpoolWatch {
public:
    // Starts watching the perch at once, so that a message stored after the
    // caller's first look and before its first wait is not missed.
    SpoolWatch(const Layout& layout, std::string_view id, std::chrono::milliseconds limit);

    // Waits for the next change, or the next look that is due anyway; false
    // once the limit has passed (then there is no more waiting to do).
    bool wait();

private:
    std::optional<platform::DirectoryWatch> watch_;
    std::chrono::steady_clock::time_point deadline_;
    // When the watch last reported a change: the looks that follow it.
    std::optional<std::chrono::steady_clock::time_point> last_change_;
};

}  // namespace qov
