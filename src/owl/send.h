#pragma once

#include "owl/message_frame.h"
#include "owl/outcomes.h"

#include <expected>
#include <string>
#include <string_view>

namespace qov {

// Hands one message to `target`: over TCP when it listens, else into its
// spool. The status tells whether the target was online, not which road the
// message took. The error is input refused before anything is touched (NUL in
// the target, or what check_frame_parts refuses), a failure of the home or
// owlery, or a message
// that could be neither written to a listener nor stored ("failed to queue
// message for TARGET: CAUSE"). May throw ClockBeforeEpoch.
std::expected<SendOutcome, std::string> send_result(std::string_view target, std::string_view from,
                                                    std::string_view body);

// The delivery behind send_result for a body already trimmed: the registered
// listener first, the spool when the listener cannot take the frame. The error
// is a failure of the owlery or of the spool. May throw ClockBeforeEpoch.
std::expected<void, std::string> deliver_message(std::string_view target, std::string_view from,
                                                 std::string_view body);

}  // namespace qov
