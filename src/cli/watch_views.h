#pragma once

// The watch's events as a person reads them: one line per event, a body's
// first line (or all of it, indented below), everything from the home shown
// through the one text view.

#include "cli/text_view.h"
#include "owl/watch/watch_event.h"

#include <string>

namespace qov::cli {

struct WatchView {
    Style style;
    bool full = false;  // every line of a body, not only its first
};

std::string render(const WatchEvent& event, WatchView view);

}  // namespace qov::cli
