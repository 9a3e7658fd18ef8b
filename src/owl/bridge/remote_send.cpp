#include "owl/bridge/remote_send.h"

#include "common/random_identifier.h"
#include "owl/bridge/hand_over.h"
#include "owl/bridge/outbox.h"
#include "platform/exclusive_lock.h"
#include "platform/utf8.h"

#include <charconv>
#include <chrono>
#include <string>

namespace qov {

namespace {

// What travels around the body: the ids in hexadecimal, the longest machine
// name, the message id and the header block's own text.
constexpr std::size_t header_block_allowance = 128;
// Longer than the bridge waits for the server's answer to a publish.
constexpr std::chrono::milliseconds hand_over_wait{8000};

std::size_t envelope_size(const RemoteAddress& to, std::string_view from, std::string_view body) {
    return body.size() + 2 * (to.id.size() + from.size()) + longest_machine_name + header_block_allowance;
}

// A message the server would refuse whatever happens is refused now, while
// its sender can still hear it; the bridge records the server's limit when
// it connects.
Result<void> check_server_limit(Outbox& outbox, const RemoteAddress& to, std::string_view from, std::string_view body) {
    auto limit_text = outbox.setting(max_payload_setting);
    if (!limit_text) return std::unexpected(limit_text.error().with_context("cannot read the bridge's outbox"));
    if (!*limit_text) return {};
    std::int64_t limit = 0;
    const auto& text = limit_text->value();
    if (std::from_chars(text.data(), text.data() + text.size(), limit).ec != std::errc() || limit <= 0) return {};
    const auto size = envelope_size(to, from, body);
    if (size <= static_cast<std::size_t>(limit)) return {};
    return std::unexpected(
        Error(ErrorKind::invalid_argument, "the message for " + to.text() + " is too large: " + std::to_string(size) +
                                               " bytes with its envelope, and the bridge's server takes at most " +
                                               text + " bytes in one message"));
}

}  // namespace

bool bridge_is_running(const Layout& layout) { return platform::is_locked_exclusively(layout.bridge_lock()); }

Result<SendOutcome> send_remote(const Layout& layout, const RemoteAddress& to, std::string_view target,
                                std::string_view from, std::string_view body) {
    SendOutcome outcome{std::string(target), SendStatus::NoPerch, false};
    // Without a running bridge the message would wait in the outbox with
    // nobody to carry it, and the sender would take `queued` for a promise.
    if (!bridge_is_running(layout)) {
        return std::unexpected(Error(ErrorKind::not_found, "no bridge runs on this home to reach " + to.text() +
                                                               ": start one with owl bridge --server URL"));
    }
    auto outbox = Outbox::open_made(layout);
    if (!outbox) return std::unexpected(outbox.error());
    auto known = outbox->knows_perch(to);
    if (!known) return std::unexpected(known.error().with_context("cannot read the bridge's outbox"));
    if (!*known) return outcome;

    const std::string_view trimmed = trim_white_space(body);
    if (trimmed.empty()) {
        outcome.status = SendStatus::EmptyMessage;
        return outcome;
    }
    if (auto fits = check_server_limit(*outbox, to, from, trimmed); !fits) return std::unexpected(fits.error());
    // The running bridge takes it straight to the server; when it does not
    // answer in time, the outbox keeps it under the same id.
    const std::string message_id = random_identifier();
    if (auto intake = outbox->setting(intake_address_setting); intake && *intake) {
        if (hand_to_bridge(intake->value(), {message_id, to, std::string(from), std::string(trimmed)},
                           hand_over_wait)) {
            outcome.status = SendStatus::Queued;
            outcome.queued = true;
            return outcome;
        }
    }
    if (auto added = outbox->add(to, from, trimmed, message_id); !added) {
        return std::unexpected(added.error().with_context("failed to queue message for " + to.text()));
    }
    outcome.status = SendStatus::Queued;
    outcome.queued = true;
    return outcome;
}

}  // namespace qov
