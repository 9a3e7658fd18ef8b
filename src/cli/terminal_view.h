#pragma once

// Readable forms of the outcomes for a person at a terminal. Scripts get the
// JSON instead; nothing here decides anything.

#include "owl/outcomes.h"

#include <string>

namespace qov::cli {

struct Style {
    bool colour = false;
};

std::string render(const SendOutcome& outcome, Style style);
std::string render(const ListOutcome& outcome, Style style);
std::string render(const RemoteListOutcome& outcome, Style style);
std::string render(const StopOutcome& outcome, Style style);
std::string render(const DoctorOutcome& outcome, Style style);

}  // namespace qov::cli
