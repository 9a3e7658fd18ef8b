#pragma once

// Readable forms of the message outcomes (send, reply, ring, inbox, ack) for
// a person at a terminal.

#include "cli/text_view.h"
#include "owl/message_outcomes.h"

#include <string>

namespace qov::cli {

std::string render(const SendOutcome& outcome, Style style);
std::string render(const RingOutcome& outcome, Style style);
std::string render(const InboxOutcome& outcome, Style style);
std::string render(const AckOutcome& outcome, Style style);
// One line for a message the listener has just stored.
std::string render(const SpoolMessage& message, Style style);

}  // namespace qov::cli
