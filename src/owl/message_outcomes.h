#pragma once

// The outcome records of the owl's own commands: coming online, reading and
// acknowledging. Like every outcome, plain values whose only text form is
// compact JSON, keys in declaration order.

#include "common/spool_message.h"
#include "owl/outcomes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qov {

// `owl listen`: the owl is online at `address` (the form send parses).
struct ListenOutcome {
    std::string owl_id;
    std::string address;
    std::uint32_t pid = 0;
};

// `owl inbox`: the waiting messages, oldest first.
struct InboxOutcome {
    std::string owl_id;
    std::vector<SpoolMessage> messages;
};

// `owl ack`: the ids marked taken now, and those that were taken already.
struct AckOutcome {
    std::string owl_id;
    std::vector<std::int64_t> acked;
    std::vector<std::int64_t> already;
};

JsonResult to_json(const ListenOutcome& outcome);
JsonResult to_json(const InboxOutcome& outcome);
JsonResult to_json(const AckOutcome& outcome);
// One message as the listener prints it when it is stored:
// {"id":N,"from":...,"body":...,"created_at":...}
JsonResult to_json(const SpoolMessage& message);

}  // namespace qov
