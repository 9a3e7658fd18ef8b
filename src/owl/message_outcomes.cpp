#include "owl/owl_side_outcomes.h"

#include "owl/json_text.h"

namespace qov {

namespace {

Json message_json(const SpoolMessage& message) {
    return Json{{"id", message.id}, {"from", message.from}, {"body", message.body}, {"created_at", message.created_at}};
}

}  // namespace

JsonResult to_json(const ListenOutcome& outcome) {
    return dump_json(Json{{"owl_id", outcome.owl_id}, {"address", outcome.address}, {"pid", outcome.pid}});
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
