#pragma once

// The outcomes of the message commands: send, ring, inbox, ack (reply answers
// with a send outcome). Plain values whose only text form is compact JSON,
// keys in declaration order.

#include "common/spool_message.h"
#include "owl/json_result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qov {

enum class SendStatus { Sent, Queued, NoPerch, EmptyMessage };
enum class RingStatus { SentAndReplied, Queued, NoPerch, EmptyMessage };

struct SendOutcome {
    std::string target;
    SendStatus status = SendStatus::NoPerch;
    bool queued = false;
};

struct RingOutcome {
    std::string target;
    RingStatus status = RingStatus::Queued;
    std::optional<std::string> reply;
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

const char* to_text(SendStatus status);
const char* to_text(RingStatus status);

JsonResult to_json(const SendOutcome& outcome);
JsonResult to_json(const RingOutcome& outcome);
JsonResult to_json(const InboxOutcome& outcome);
JsonResult to_json(const AckOutcome& outcome);
// One message as the listener prints it when it is stored:
// {"id":N,"from":...,"body":...,"created_at":...}
JsonResult to_json(const SpoolMessage& message);

}  // namespace qov
