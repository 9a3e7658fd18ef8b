#pragma once

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <optional>
#include <string_view>

namespace qov {

// Hands one message to `target` in the layout's owlery: over TCP when it
// listens, else into its spool. The status is Sent when the target was online
// and its listener (if one is registered) took the message; Queued when the
// message waits in the spool of an owl that is offline or whose listener did
// not take it. The error is input refused before anything is touched (see
// send_answer_without_home), a system clock before the Unix epoch, or a
// message that could be neither written to a listener nor stored ("failed to
// queue message for TARGET: CAUSE").
Result<SendOutcome> send_result(const Layout& layout, std::string_view target, std::string_view from,
                                std::string_view body);

// What send answers before it needs the home, so that a caller resolving the
// home itself resolves nothing for it: input refused (NUL in the target, or
// what check_frame_parts refuses), or NoPerch for a target that is not a single
// plain name. Nothing when the home must be looked at.
std::optional<Result<SendOutcome>> send_answer_without_home(std::string_view target, std::string_view from,
                                                            std::string_view body);

// The road a message took. Only the listener road makes an online owl's
// message "sent": one that a registered listener refused, dropped or did not
// acknowledge waits in the spool like an offline owl's.
enum class DeliveryRoad {
    listener,                     // the listener acknowledged it, or took the whole frame if it never acknowledges
    spool,                        // no listener is registered: stored in the spool
    spool_after_listener_missed,  // a registered listener did not take it: stored in the spool
};

// The delivery behind send_result for a body already trimmed: the registered
// listener first, the spool when the listener cannot take the frame. The error
// is a failure of the spool, or a system clock before the Unix epoch. A
// caller's `key` (see message_keys.h), when given, names the message instead
// of one made here, and is stored with it on every road where the store
// takes keys: a caller handed the same message again finds it stored.
Result<DeliveryRoad> deliver_message(const Layout& layout, std::string_view target, std::string_view from,
                                     std::string_view body, std::string_view key = {});

}  // namespace qov
