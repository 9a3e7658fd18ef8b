#include "owl/bridge/remote_send.h"

#include "owl/bridge/outbox.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qov {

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
    auto outbox = Outbox::open(layout);
    if (!outbox) return std::unexpected(outbox.error());
    auto known = outbox->knows_perch(to);
    if (!known) return std::unexpected(known.error().with_context("cannot read the bridge's outbox"));
    if (!*known) return outcome;

    const std::string_view trimmed = trim_white_space(body);
    if (trimmed.empty()) {
        outcome.status = SendStatus::EmptyMessage;
        return outcome;
    }
    if (auto added = outbox->add(to, from, trimmed); !added) {
        return std::unexpected(added.error().with_context("failed to queue message for " + to.text()));
    }
    outcome.status = SendStatus::Queued;
    outcome.queued = true;
    return outcome;
}

}  // namespace qov
