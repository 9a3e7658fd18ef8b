#include "owl/send.h"

#include "common/liveness.h"
#include "common/registry.h"
#include "common/spool.h"
#include "owl/message_frame.h"
#include "platform/platform.h"

#include <chrono>

namespace qov {

namespace {

constexpr std::chrono::milliseconds connect_limit{2000};

// A listener that accepts and then never reads would hold the send for ever;
// after this long without a byte taken the message goes to the spool instead.
constexpr std::chrono::milliseconds write_progress_limit{10000};

// A listener whose process is gone will never answer again: its row goes,
// and true tells the caller so. A live process may just be restarting its
// listener, and without a pid there is nothing to judge, so the row stays.
bool forget_dead_listener(const Layout& layout, std::string_view target) {
    const auto pid = registry_pid(layout, target);
    if (!pid || is_process_alive(*pid)) return false;
    // Only the row of that dead process: a listener starting again may have
    // put its own row in place since, and must stay reachable.
    (void)registry_remove_listener(layout, target, *pid);
    return true;
}

// True when the whole frame went to the target's registered listener.
bool deliver_to_listener(const Layout& layout, std::string_view target, std::string_view from, std::string_view body) {
    const auto address_text = registry_address(layout, target);
    if (!address_text) return false;
    const auto address = platform::parse_socket_address(*address_text);
    if (!address) return false;
    // The port of a listener whose process has died may since have been taken
    // by an unrelated program, which would accept the frame: the message would
    // be lost to it and reported queued. Such a row goes before any connect.
    if (forget_dead_listener(layout, target)) return false;
    auto connection = platform::connect_tcp(*address, connect_limit);
    if (!connection) {
        // It may have died since.
        forget_dead_listener(layout, target);
        return false;
    }
    // The connection closes when it leaves this scope, whatever the write gave;
    // nothing is read back.
    return write_message_frame(*connection, from, body, write_progress_limit).has_value();
}

}  // namespace

Result<void> deliver_message(const Layout& layout, std::string_view target, std::string_view from,
                             std::string_view body) {
    if (deliver_to_listener(layout, target, from, body)) return {};
    // A message that reached no listener and no spool would be lost while the
    // caller hears Sent or Queued, so a failed store is reported. The clock's
    // own failure keeps its text: it ends the command as it is.
    if (auto stored = enqueue_message(layout, target, from, body); !stored) {
        if (stored.error().kind() == ErrorKind::clock) return stored;
        return std::unexpected(stored.error().with_context("failed to queue message for " + std::string(target)));
    }
    return {};
}

}  // namespace qov
