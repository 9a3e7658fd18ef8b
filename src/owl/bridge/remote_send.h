#pragma once

// Sending to an owl of another machine: the message is handed to this home's
// bridge through its outbox.

#include "common/layout.h"
#include "owl/bridge/remote_address.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <string_view>

namespace qov {

// Whether a bridge runs on this home now.
bool bridge_is_running(const Layout& layout);

// Queues `body` for `to` in the outbox: Queued once it is stored there for
// good, NoPerch when no perch `to.id` of `to.machine` is known, EmptyMessage
// for a body of white space. The error is a home with no bridge running, a
// message over the payload limit the bridge's server announced (kind
// invalid_argument), or an outbox that cannot take the message.
Result<SendOutcome> send_remote(const Layout& layout, const RemoteAddress& to, std::string_view target,
                                std::string_view from, std::string_view body);

}  // namespace qov
