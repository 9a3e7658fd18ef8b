/*
 * Builds the JSON object of one event: four keys are common to every kind, id and from are added
 * for a message stored or taken, and body, waiting and answers only for one stored.
 */
#include "owl/watch/watch_event_json.h"

#include "platform/utf8.h"

namespace qov {

const char* to_text(WatchEventKind kind) {
    switch (kind) {
        case WatchEventKind::message: return "message";
        case WatchEventKind::taken: return "taken";
        case WatchEventKind::online: return "online";
        case WatchEventKind::offline: return "offline";
    }
    return "";
}

JsonResult to_json(const WatchEvent& event) {
    const auto text = [](const std::string& bytes) { return replace_invalid_utf8(bytes); };
    Json json{
        {"event", to_text(event.kind)}, {"history", event.history}, {"owl", text(event.owl)}, {"time", event.time}};
    if (event.kind == WatchEventKind::message || event.kind == WatchEventKind::taken) {
        json["id"] = event.message.id;
        json["from"] = text(event.message.from);
    }
    if (event.kind == WatchEventKind::message) {
        json["body"] = text(event.message.body);
        json["waiting"] = event.waiting;
        // A message that answers none still carries the key, as null, so a reader finds the same
        // keys in every stored message.
        json["answers"] =
            event.answers ? Json{{"owl", text(event.answers->owl)}, {"id", event.answers->id}} : Json(nullptr);
    }
    return dump_json(json);
}

}  // namespace qov
