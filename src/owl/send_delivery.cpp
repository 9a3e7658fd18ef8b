#include "owl/send.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/registry.h"
#include "common/spool.h"
#include "platform/platform.h"

#include <chrono>
#include <filesystem>

namespace qov {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds connect_limit{2000};

// A listener that accepts and then never reads would hold the send for ever;
// after this long without a byte taken the message goes to the spool instead.
constexpr std::chrono::milliseconds write_progress_limit{10000};

// A listener that cannot be reached and whose process is gone (it may have
// died since the look-up) will never answer again: its row goes. A live process may just be restarting its
// listener, and without a pid there is nothing to judge, so the row stays.
void forget_dead_listener(std::string_view target, const fs::path& owlery) {
    const auto pid = registry_pid(target, owlery);
    if (pid && !is_process_alive(*pid)) (void)registry_remove(target, owlery);
}

// True when the whole frame went to the target's registered listener.
bool deliver_to_listener(std::string_view target, std::string_view from, std::string_view body,
                         const fs::path& owlery) {
    const auto address_text = registry_address(target, owlery);
    if (!address_text) return false;
    const auto address = platform::parse_socket_address(*address_text);
    if (!address) return false;
    // The port of a listener whose process has died may since have been taken
    // by an unrelated program, which would accept the frame: the message would
    // be lost to it and reported queued. Such a row goes before any connect.
    if (const auto pid = registry_pid(target, owlery); pid && !is_process_alive(*pid)) {
        (void)registry_remove(target, owlery);
        return false;
    }
    auto connection = platform::connect_tcp(*address, connect_limit);
    if (!connection) {
        forget_dead_listener(target, owlery);
        return false;
    }
    // The connection closes when it leaves this scope, whatever the write gave;
    // nothing is read back.
    return !write_message_frame(*connection, from, body, write_progress_limit);
}

}  // namespace

std::expected<void, std::string> deliver_message(std::string_view target, std::string_view from,
                                                 std::string_view body) {
    const auto owlery = owlery_dir();
    if (!owlery) return std::unexpected(owlery.error());
    if (deliver_to_listener(target, from, body, *owlery)) return {};
    // A message that reached no listener and no spool would be lost while the
    // caller hears Sent or Queued, so a failed store is reported.
    if (auto stored = enqueue_message(target, from, body, *owlery); !stored) {
        return std::unexpected("failed to queue message for " + std::string(target) + ": " + stored.error().text());
    }
    return {};
}

}  // namespace qov
