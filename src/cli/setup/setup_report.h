#pragma once

// What `owl setup` did (or, with --dry-run, would do), host by host: the files
// changed and the keys added or taken out, the host commands run, what was
// there already, and the steps only the user can take in the host. As JSON
// for tools, and as text for a person.

#include "cli/setup/setup_plan.h"
#include "cli/text_view.h"
#include "owl/json_text.h"

#include <string>
#include <vector>

namespace qov::cli {

struct SetupOutcome {
    std::vector<HostPlan> hosts;
    bool remove = false;
    bool dry_run = false;
};

Json setup_json(const SetupOutcome& outcome);
std::string render(const SetupOutcome& outcome, Style style);

}  // namespace qov::cli
