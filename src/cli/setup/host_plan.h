#pragma once

// Works out what `owl setup` does for one host: reads the host's files, merges
// owl's hooks and server in (or takes them out), and decides whether the
// host's own command registers the server. Nothing is written here.

#include "cli/setup/host_files.h"
#include "cli/setup/setup_plan.h"
#include "platform/error.h"

namespace qov::cli {

// Its program is on PATH or its folder exists.
bool host_detected(Host host, const SetupPlaces& places);

// The error names the file that cannot be read, or parsed, and where.
Result<HostPlan> plan_setup(Host host, Scope scope, const SetupPlaces& places);
Result<HostPlan> plan_remove(Host host, Scope scope, const SetupPlaces& places);

}  // namespace qov::cli
