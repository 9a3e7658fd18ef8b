#include "owl/delivery.h"

#include "common/liveness.h"
#include "common/perch_info.h"
#include "common/random_identifier.h"
#include "common/registry.h"
#include "common/spool.h"
#include "owl/frame_acknowledgement.h"
#include "owl/message_frame.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// A listener's clock and its sender's are the same machine's, but may step
// back between the send and the store; the sender looks for its key this far
// before its send began.
constexpr std::int64_t key_clock_slack_seconds = 60;

// Whether the registered listener has the message: it acknowledged the
// stored row, or (a listener that gives no acknowledgements) took the whole
// frame. Missed: a listener is registered but did not take it, so the owl
// is not reachable now and the message is the spool's to keep.
enum class ListenerDelivery { taken, missed, none_registered };

// A missed message's key, when its frame went out with one: the listener may
// have stored it before it ended, and the spool tells.
struct SentKey {
    std::string key;
    std::int64_t since = 0;
};

struct ListenerAttempt {
    ListenerDelivery delivery;
    std::optional<SentKey> key;
};

// A key for a listener that takes them; nothing when the clock cannot say
// when the send began, since the key could not be looked for then.
std::optional<SentKey> key_since_now(std::string_view key) {
    const auto now = unix_seconds(std::chrono::system_clock::now());
    if (!now) return std::nullopt;
    return SentKey{key.empty() ? random_identifier() : std::string(key), *now - key_clock_slack_seconds};
}

std::optional<SentKey> key_for_listener(const std::optional<AcknowledgingListener>& record, std::string_view key) {
    if (!record || !record->takes_message_keys) return std::nullopt;
    return key_since_now(key);
}

ListenerAttempt deliver_to_listener(const Layout& layout, std::string_view target, std::string_view from,
                                    std::string_view body, std::string_view caller_key) {
    const auto registered = registry_listener(layout, target);
    if (!registered) return {ListenerDelivery::none_registered, std::nullopt};
    const auto address = platform::parse_socket_address(registered->address);
    if (!address) return {ListenerDelivery::none_registered, std::nullopt};
    const auto pid = registered->pid;
    // The port of a listener whose process has died may since have been taken
    // by an unrelated program, which would accept the frame: the message would
    // be lost to it and reported queued. Such a row goes before any connect.
    if (forget_dead_listener(layout, target, pid)) return {ListenerDelivery::missed, std::nullopt};
    // Only the record of the registered process itself speaks for it: the
    // record of another listener of the same id would make a silent listener
    // look like one that answers, or the reverse.
    std::optional<AcknowledgingListener> record;
    if (pid) {
        record = read_acknowledging_listener(layout.perch(target));
        if (record && record->pid != *pid) record.reset();
    }
    auto connection = platform::connect_tcp(*address, connect_limit);
    if (!connection) {
        // It may have died since.
        forget_dead_listener(layout, target, registry_pid(layout, target));
        return {ListenerDelivery::missed, std::nullopt};
    }
    auto key = key_for_listener(record, caller_key);
    const std::string_view key_text = key ? std::string_view(key->key) : std::string_view();
    // Part of the frame may have gone out, key first: the key is looked for.
    if (!write_message_frame(*connection, from, body, write_progress_limit, key_text)) {
        return {ListenerDelivery::missed, std::move(key)};
    }
    if (!record) return {ListenerDelivery::taken, std::nullopt};
    if (read_acknowledgement(*connection, acknowledgement_limit)) return {ListenerDelivery::taken, std::nullopt};
    // The listener may still hold the frame; a reset tells it that its
    // sender has gone, and the message is stored here instead, unless the
    // listener stored it before it ended.
    platform::reset_connection(*connection);
    return {ListenerDelivery::missed, std::move(key)};
}

// Stores a message no listener took; true when it was found already stored
// under its key instead.
Result<bool> store_missed_message(const Layout& layout, std::string_view target, std::string_view from,
                                  std::string_view body, const std::optional<SentKey>& key) {
    if (!key) {
        if (auto stored = enqueue_message(layout, target, from, body); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
        return false;
    }
    auto stored = enqueue_message_unless_stored(layout, target, from, body, key->key, key->since);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return *stored == KeyedEnqueue::already_stored;
}

}  // namespace

Result<DeliveryRoad> deliver_message(const Layout& layout, std::string_view target, std::string_view from,
                                     std::string_view body, std::string_view key) {
    auto attempt = deliver_to_listener(layout, target, from, body, key);
    if (attempt.delivery == ListenerDelivery::taken) return DeliveryRoad::listener;
    if (!attempt.key && !key.empty()) attempt.key = key_since_now(key);
    // A message that reached no listener and no spool would be lost while the
    // caller hears Sent or Queued, so a failed store is reported. The clock's
    // own failure keeps its text: it ends the command as it is.
    const auto already_stored = store_missed_message(layout, target, from, body, attempt.key);
    if (!already_stored) {
        if (already_stored.error().kind() == ErrorKind::clock) return std::unexpected(already_stored.error());
        return std::unexpected(
            already_stored.error().with_context("failed to queue message for " + std::string(target)));
    }
    // The listener stored it and ended before it could say so.
    if (*already_stored) return DeliveryRoad::listener;
    return attempt.delivery == ListenerDelivery::missed ? DeliveryRoad::spool_after_listener_missed
                                                        : DeliveryRoad::spool;
}

}  // namespace qov
