#pragma once

// A watch event as one line of JSON for tools.

#include "owl/json_text.h"
#include "owl/watch/watch_event.h"

namespace qov {

// {"event":"message"|"taken"|"online"|"offline","history":bool,"owl":...,
// "time":seconds, and for a message stored or taken "id","from","body",
// "waiting", and "answers":{"owl","id"} or null}. Text that is not valid
// UTF-8 (a body another program stored) is written with each invalid
// sequence replaced by U+FFFD: the watch shows it rather than stopping.
JsonResult to_json(const WatchEvent& event);

const char* to_text(WatchEventKind kind);

}  // namespace qov
