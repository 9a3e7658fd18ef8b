#pragma once

// Readable forms of the upkeep outcomes (stop, doctor) for a person at a
// terminal.

#include "cli/text_view.h"
#include "owl/upkeep_outcomes.h"

#include <string>

namespace qov::cli {

std::string render(const StopOutcome& outcome, Style style);
std::string render(const DoctorOutcome& outcome, Style style);

}  // namespace qov::cli
