#pragma once

// `owl ack`: marks messages of the owl's spool taken.

#include "common/layout.h"
#include "owl/message_outcomes.h"
#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qov {

struct AckRequest {
    std::string owl_id;
    std::vector<std::int64_t> ids;        // these messages, or
    std::optional<std::int64_t> through;  // every waiting message up to this id, or
    bool all = false;                     // every waiting message
};

// Idempotent: a message taken already is listed under `already`. An id with
// no message fails the whole request ("owl ID has no message N"), and then
// nothing is marked. A system clock before the Unix epoch is an error of kind clock.
Result<AckOutcome> ack_result(const Layout& layout, const AckRequest& request);

}  // namespace qov
