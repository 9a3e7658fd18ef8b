#include "owl/message_outcomes.h"

#include "owl/json_text.h"

namespace qov {

namespace {

Json message_json(const SpoolMessage& message) {
    return Json{{"id", message.id}, {"from", message.from}, {"body", message.body}, {"created_at", message.created_at}};
}

}  // namespace

const char* to_text(SendStatus status) {
    switch (status) {
        case SendStatus::Sent: return "sent";
        case SendStatus::Queued: return "queued";
        case SendStatus::NoPerch: return "no_perch";
        case SendStatus::EmptyMessage: return "empty_message";
    }
    return "";
}

const char* to_text(RingStatus status) {
    switch (status) {
        case RingStatus::SentAndReplied: return "sent_and_replied";
        case RingStatus::Queued: return "queued";
        case RingStatus::NoPerch: return "no_perch";
        case RingStatus::EmptyMessage: return "empty_message";
    }
    return "";
}

JsonResult to_json(const SendOutcome& outcome) {
    return dump_json(Json{{"target", outcome.target}, {"status", to_text(outcome.status)}, {"queued", outcome.queued}});
}

JsonResult to_json(const RingOutcome& outcome) {
    Json json{{"target", outcome.target}, {"status", to_text(outcome.status)}};
    json["reply"] = outcome.reply ? Json(*outcome.reply) : Json(nullptr);
    return dump_json(json);
}

JsonResult to_json(const InboxOutcome& outcome) {
    Json messages = Json::array();
    for (const auto& message : outcome.messages) messages.push_back(message_json(message));
    return dump_json(Json{{"owl_id", outcome.owl_id}, {"messages", std::move(messages)}});
}

JsonResult to_json(const AckOutcome& outcome) {
    return dump_json(Json{{"owl_id", outcome.owl_id}, {"acked", outcome.acked}, {"already", outcome.already}});
}

JsonResult to_json(const SpoolMessage& message) { return dump_json(message_json(message)); }

}  // namespace qov
