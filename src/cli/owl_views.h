#pragma once

// Readable forms of the outcomes about owls (list, whoami, listen) for a
// person at a terminal.

#include "cli/text_view.h"
#include "owl/owl_outcomes.h"

#include <string>

namespace qov::cli {

std::string render(const ListOutcome& outcome, Style style);
std::string render(const RemoteListOutcome& outcome, Style style);
std::string render(const WhoamiOutcome& outcome, Style style);
std::string render(const ListenOutcome& outcome, Style style);

}  // namespace qov::cli
