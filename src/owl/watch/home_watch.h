#pragma once

// `owl watch`: the home as it changes, for the person who runs the owls.
// It starts with the newest messages of every spool, then reports each
// message as it is stored, each message taken, and each owl coming online or
// going offline. It reads and never writes: no message is taken, no store
// changed.

#include "common/layout.h"
#include "owl/watch/watch_event.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qov {

struct WatchSettings {
    // Only events about these owls (as target, sender or the owl itself);
    // every owl when empty.
    std::vector<std::string> ids;
    // How many of the newest messages the history shows.
    std::int64_t last = 20;
};

// Takes each event; false once the events can go nowhere (the output went
// away), which ends the watch.
using WatchSink = std::function<bool(const WatchEvent&)>;

// Reports the history, then follows the home until a stop is requested
// (see platform::catch_stop_requests) or the sink refuses. Sleeps while
// nothing changes. Fails when the owlery cannot be read at the start.
Result<void> watch_home(const Layout& layout, const WatchSettings& settings, const WatchSink& sink);

}  // namespace qov
