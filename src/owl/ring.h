#pragma once

// `owl ring`: sends a message and waits for the answer.

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <chrono>
#include <string>

namespace qov {

struct RingRequest {
    std::string target;
    std::string from;  // the caller's own id, where the answer arrives
    std::string body;
    std::chrono::milliseconds timeout{30000};
};

// The checks and roads of send: no perch, empty message, and queued (no
// waiting) for an offline target. For an online one it waits up to the
// timeout for the first message from the target that arrives in the caller's
// spool after the ring, takes it, and returns it as the reply; none in time
// gives the same status without a reply. The caller's other messages are
// left alone. A system clock before the Unix epoch is an error of kind clock.
Result<RingOutcome> ring_result(const Layout& layout, const RingRequest& request);

}  // namespace qov
