#pragma once

// `owl bridge`: carries messages between this home and the owls of other
// machines through a messaging server, until asked to stop.

#include "common/layout.h"
#include "owl/bridge/nats_link.h"
#include "platform/error.h"

#include <functional>
#include <string>

namespace qov {

struct BridgeEvents {
    // Connected and serving: {"machine":...,"server":...}.
    std::function<void(const std::string& line)> online;
    // One JSON line per message carried, either way, and per refusal.
    std::function<void(const std::string& line)> forwarded;
    // Passing trouble the bridge rides out (a server away, a failed delivery).
    std::function<void(const std::string& line)> trouble;
};

// Runs until a stop request (platform::catch_stop_requests must be in
// force). The error is a second bridge on this home, a server that cannot be
// reached or refuses the credentials at the start, or an outbox that cannot be
// opened.
Result<void> run_bridge(const Layout& layout, const LinkSettings& settings, const BridgeEvents& events);

}  // namespace qov
