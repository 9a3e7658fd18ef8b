#pragma once

// Sending one message to an owl of this home (see route.h for the step that
// decides between this home and another machine).

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <optional>
#include <string_view>

namespace qov {

// What send answers before it needs the home, so that a caller resolving the
// home itself resolves nothing for it: input refused (NUL in the target, or
// what check_frame_parts refuses), or NoPerch for a target that is not a single
// plain name. Nothing when the home must be looked at.
std::optional<Result<SendOutcome>> send_answer_without_home(std::string_view target, std::string_view from,
                                                            std::string_view body);

// Hands one message to `target`, an owl of this home that is `online` or has
// a perch: over TCP when it listens, else into its spool. The status is Sent
// when the target was online and its listener (if one is registered) took the
// message; Queued when the message waits in the spool of an owl that is
// offline or whose listener did not take it; EmptyMessage for a body of white
// space. The error is a system clock before the Unix epoch, or a message that
// could be neither written to a listener nor stored ("failed to queue message
// for TARGET: CAUSE").
Result<SendOutcome> send_to_local_owl(const Layout& layout, std::string_view target, std::string_view from,
                                      std::string_view body, bool online);

}  // namespace qov
