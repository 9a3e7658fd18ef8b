#pragma once

// Delivering a message to an owl of this home, by the roads a sender has:
// its registered listener, else its spool. Send takes it for a message from
// the command line; the bridge for one that came from another machine.

#include "common/layout.h"
#include "platform/error.h"

#include <string_view>

namespace qov {

// The road a message took. Only the listener road makes an online owl's
// message "sent": one that a registered listener refused, dropped or did not
// acknowledge waits in the spool like an offline owl's.
enum class DeliveryRoad {
    listener,                     // the listener acknowledged it, or took the whole frame if it never acknowledges
    spool,                        // no listener is registered: stored in the spool
    spool_after_listener_missed,  // a registered listener did not take it: stored in the spool
};

// The delivery behind a send, for a body already trimmed: the registered
// listener first, the spool when the listener cannot take the frame. The error
// is a failure of the spool, or a system clock before the Unix epoch. A
// caller's `key` (see message_keys.h), when given, names the message instead
// of one made here, and is stored with it on every road where the store
// takes keys: a caller handed the same message again finds it stored.
Result<DeliveryRoad> deliver_message(const Layout& layout, std::string_view target, std::string_view from,
                                     std::string_view body, std::string_view key = {});

}  // namespace qov
