#include "owl/spool_watch.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace qov {

namespace {

using Clock = std::chrono::steady_clock;

// A notification can be missed (a perch replaced while it is watched, a file
// system that reports late), so the spool is looked at this often anyway.
constexpr std::chrono::milliseconds look_anyway{1000};
// Without notifications: often enough that a message is seen within 100 ms.
constexpr std::chrono::milliseconds poll_every{50};

}  // namespace

SpoolWatch::SpoolWatch(const Layout& layout, std::string_view id, std::chrono::milliseconds limit)
    : deadline_(Clock::now() + limit) {
    // What a store changes: the journal it appends to, the marker it sets,
    // and the spool itself when the store makes it.
    const auto spool = platform::path_to_utf8(layout.spool(id).filename());
    std::vector<std::string> names{spool, spool + "-wal", platform::path_to_utf8(layout.has_messages(id).filename())};
    if (auto watch = platform::DirectoryWatch::open(layout.perch(id), std::move(names))) watch_ = std::move(*watch);
}

bool SpoolWatch::wait() {
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    const auto step = std::min(left, watch_ ? look_anyway : poll_every);
    if (watch_) {
        watch_->wait(step);
    } else {
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace qov
