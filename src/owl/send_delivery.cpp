#include "owl/send.h"

#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/registry.h"
#include "common/spool.h"
#include "owl/frame_acknowledgement.h"
#include "owl/message_frame.h"
#include "platform/platform.h"

#include <chrono>

namespace qov {

namespace {

constexpr std::chrono::milliseconds connect_limit{2000};

// A listener that accepts and then never reads would hold the send for ever;
// after this long without a byte taken the message goes to the spool instead.
constexpr std::chrono::milliseconds write_progress_limit{10000};

// How long a sender waits for the acknowledgement of a listener that gives
// them. It is well above the longest a listener holds a frame it cannot store
// (listener_hold_limit, then one commit's lock budget), so that a sender that
// gives up and stores the message itself is never followed by the listener
// storing it too.
constexpr std::chrono::milliseconds acknowledgement_limit{20000};

// A listener whose process is gone will never answer again: its row goes,
// and true tells the caller so. A live process may just be restarting its
// listener, and without a pid there is nothing to judge, so the row stays.
bool forget_dead_listener(const Layout& layout, std::string_view target, std::optional<std::uint32_t> pid) {
    if (!pid || is_process_alive(*pid)) return false;
    // Only the row of that dead process: a listener starting again may have
    // put its own row in place since, and must stay reachable.
    (void)registry_remove_listener(layout, target, *pid);
    return true;
}

// Whether the registered listener has the message: it acknowledged the
// stored row, or (a listener that gives no acknowledgements) took the whole
// frame. Missed: a listener is registered but did not take it, so the owl
// is not reachable now and the message is the spool's to keep.
enum class ListenerDelivery { taken, missed, none_registered };

ListenerDelivery deliver_to_listener(const Layout& layout, std::string_view target, std::string_view from,
                                     std::string_view body) {
    const auto registered = registry_listener(layout, target);
    if (!registered) return ListenerDelivery::none_registered;
    const auto address = platform::parse_socket_address(registered->address);
    if (!address) return ListenerDelivery::none_registered;
    const auto pid = registered->pid;
    // The port of a listener whose process has died may since have been taken
    // by an unrelated program, which would accept the frame: the message would
    // be lost to it and reported queued. Such a row goes before any connect.
    if (forget_dead_listener(layout, target, pid)) return ListenerDelivery::missed;
    // Only the record of the registered process itself speaks for it: the
    // record of another listener of the same id would make a silent listener
    // look like one that answers, or the reverse.
    const bool acknowledges = pid && read_acknowledging_pid(layout.perch(target)) == pid;
    auto connection = platform::connect_tcp(*address, connect_limit);
    if (!connection) {
        // It may have died since.
        forget_dead_listener(layout, target, registry_pid(layout, target));
        return ListenerDelivery::missed;
    }
    if (!write_message_frame(*connection, from, body, write_progress_limit)) return ListenerDelivery::missed;
    if (!acknowledges) return ListenerDelivery::taken;
    if (read_acknowledgement(*connection, acknowledgement_limit)) return ListenerDelivery::taken;
    // The listener may still hold the frame; a reset tells it that its
    // sender has gone, and the message is stored here instead.
    platform::reset_connection(*connection);
    return ListenerDelivery::missed;
}

}  // namespace

Result<DeliveryRoad> deliver_message(const Layout& layout, std::string_view target, std::string_view from,
                                     std::string_view body) {
    const auto delivered = deliver_to_listener(layout, target, from, body);
    if (delivered == ListenerDelivery::taken) return DeliveryRoad::listener;
    // A message that reached no listener and no spool would be lost while the
    // caller hears Sent or Queued, so a failed store is reported. The clock's
    // own failure keeps its text: it ends the command as it is.
    if (auto stored = enqueue_message(layout, target, from, body); !stored) {
        if (stored.error().kind() == ErrorKind::clock) return std::unexpected(stored.error());
        return std::unexpected(stored.error().with_context("failed to queue message for " + std::string(target)));
    }
    return delivered == ListenerDelivery::missed ? DeliveryRoad::spool_after_listener_missed : DeliveryRoad::spool;
}

}  // namespace qov
