#include "owl/spool_watch.h"

#include "platform/path_text.h"

#include <algorithm>
#include <array>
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

// A writer's change to the journal is reported before its commit can be
// seen: SQLite appends the transaction, syncs it, and only then publishes it
// in the shared index, which no notification reports. A writer that closes
// its connection afterwards, or sets the marker, wakes the watch once more;
// one that keeps its connection open does not. So after each notification
// the spool is looked at again, often at first and then less often, until
// the commit has had time to appear even behind a slow sync. Without a sync
// at commit the commit shows a fraction of a millisecond after the journal's
// change, so the first looks come every millisecond: a look later than that
// would be most of the wait.
struct FollowUp {
    std::chrono::milliseconds within;
    std::chrono::milliseconds every;
};
constexpr std::array<FollowUp, 3> follow_ups{{{std::chrono::milliseconds{20}, std::chrono::milliseconds{1}},
                                              {std::chrono::milliseconds{100}, std::chrono::milliseconds{5}},
                                              {std::chrono::milliseconds{1000}, std::chrono::milliseconds{25}}}};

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
    if (!watch_) {
        std::this_thread::sleep_for(std::min(left, poll_every));
        return true;
    }
    auto step = look_anyway;
    if (last_change_) {
        for (const auto& follow_up : follow_ups) {
            if (now - *last_change_ < follow_up.within) {
                step = follow_up.every;
                break;
            }
        }
    }
    if (watch_->wait(std::min(left, step))) last_change_ = Clock::now();
    return true;
}

}  // namespace qov
