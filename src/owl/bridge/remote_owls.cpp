#include "owl/bridge/remote_owls.h"

#include "owl/bridge/outbox.h"
#include "platform/files.h"

namespace qov {

Result<std::vector<RemoteOwl>> remote_owls(const Layout& layout, bool online_only) {
    std::vector<RemoteOwl> owls;
    // A list leaves no bridge store behind in a home that never had a bridge.
    if (!platform::path_exists(layout.bridge_outbox())) return owls;
    auto outbox = Outbox::open(layout);
    if (!outbox) return std::unexpected(outbox.error());
    auto perches = outbox->perches(unix_milliseconds_now());
    if (!perches) return std::unexpected(perches.error().with_context("cannot read the bridge's outbox"));
    for (auto& perch : *perches) {
        if (online_only && !perch.online) continue;
        owls.push_back({std::move(perch.id), std::move(perch.machine), perch.online});
    }
    return owls;
}

}  // namespace qov
