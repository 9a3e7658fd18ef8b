#include "owl/listener/listen.h"

#include "common/registry.h"
#include "owl/listener/accept_loop.h"
#include "owl/listener/perch_claim.h"
#include "owl/listener/spool_writer.h"
#include "platform/processes.h"
#include "platform/sockets.h"

#include <chrono>
#include <utility>

namespace qov {

Result<void> listen_owl(const Layout& layout, const ListenSettings& settings, const ListenerEvents& events) {
    const std::uint32_t pid = platform::current_process_id();
    const std::string started = rfc3339_utc(std::chrono::system_clock::now());
    if (auto free = refuse_if_online(layout, settings.id, pid); !free) return free;

    // Listening comes before the perch is touched: an address that cannot be
    // had leaves the perch and its record as they were.
    auto listening = platform::listen_tcp(settings.address);
    if (!listening) {
        return std::unexpected(
            listening.error().with_context("cannot listen on " + platform::format_socket_address(settings.address)));
    }
    auto writer = SpoolWriter::start(layout, settings.id);
    if (!writer) return std::unexpected(writer.error().with_context("cannot start storing"));
    // Held until the listener returns: a second listener of the same id,
    // started at the same moment or after `ready` was deleted, is refused
    // here rather than running on unseen.
    auto claim = take_claim(layout, settings.id);
    if (!claim) return std::unexpected(std::move(claim.error()));
    const ListenerRecord record{settings.id, started, pid, settings.session_id, settings.parent_pid};
    if (auto claimed = claim_perch(layout, record); !claimed) return claimed;
    const std::string address = platform::format_socket_address(listening->address);

    // Registered before it is marked ready, and marked ready only once it
    // accepts: whoever finds the owl online can reach it at once.
    if (auto registered = registry_insert_listener(layout, {settings.id, address, pid, started}); !registered) {
        return std::unexpected(registered.error().with_context("cannot register the listener"));
    }
    if (auto ready = mark_ready(layout, settings.id); !ready) {
        static_cast<void>(registry_remove_listener(layout, settings.id, pid));
        return ready;
    }

    AcceptLoop loop(settings, std::move(listening->socket), std::move(*writer), events);
    events.online(ListenOutcome{settings.id, address, pid});
    loop.run();

    // Findable no more before the last frames are taken in: a sender that
    // looks the owl up from now on uses the spool, and one that found it a
    // moment ago is still accepted.
    unmark_ready(layout, settings.id, pid);
    if (auto removed = registry_remove_listener(layout, settings.id, pid); !removed) {
        events.trouble("cannot remove the registry row: " + removed.error().text());
    }
    loop.finish();
    return {};
}

}  // namespace qov
