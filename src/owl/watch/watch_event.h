#pragma once

// What the watch of the home reports, one event at a time: a message stored,
// a message taken, an owl coming online or going offline.

#include "common/spool_message.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qov {

// A message by where it is stored: the owl whose spool holds it, and its
// number there.
struct MessagePlace {
    std::string owl;
    std::int64_t id = 0;
};

enum class WatchEventKind { message, taken, online, offline };

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::message;
    // Part of the history the watch starts with, not seen as it happened.
    bool history = false;
    // The owl the event is about: the target of a message stored or taken,
    // the owl that came online or went.
    std::string owl;
    // Whole seconds since the Unix epoch: when the message was stored, or
    // when the watch saw the change.
    std::int64_t time = 0;
    // A message stored or taken.
    SpoolMessage message;
    bool waiting = false;
    // The message this one answers: the newest one its target sent to its
    // sender before it (an answer to a reply or a ring names no other).
    std::optional<MessagePlace> answers;
};

}  // namespace qov
