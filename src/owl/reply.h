#pragma once

// `owl reply`: answers one message of the owl's spool to its sender.

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <cstdint>
#include <string_view>

namespace qov {

// Sends `body` to the sender of message `message_id` of `owl_id`'s spool,
// with `owl_id` as the sender, exactly as send does; then marks the message
// taken when the answer was sent or queued. Fails when there is no such
// message or it names no sender. A system clock before the Unix epoch is an error of kind clock.
Result<SendOutcome> reply_result(const Layout& layout, std::string_view owl_id, std::int64_t message_id,
                                 std::string_view body);

}  // namespace qov
