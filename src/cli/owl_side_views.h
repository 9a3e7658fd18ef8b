#pragma once

// Readable forms of the owl's own outcomes (inbox, ack, ring, whoami) for a
// person at a terminal.

#include "cli/terminal_view.h"
#include "owl/owl_side_outcomes.h"

#include <string>

namespace qov::cli {

std::string render(const InboxOutcome& outcome, Style style);
std::string render(const AckOutcome& outcome, Style style);
std::string render(const RingOutcome& outcome, Style style);
std::string render(const WhoamiOutcome& outcome, Style style);

}  // namespace qov::cli
