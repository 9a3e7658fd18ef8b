#pragma once

#include "owl/outcomes.h"
#include "owl/perch_reset.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

// Stops one owl (`id`) or every owl (`all`, which takes precedence): ends its
// process, drops its session-cache lines, then resets or removes its perch.
// Errors: "stop requires an ID or --all", an id that is not a single plain
// name (both found before anything is resolved, so they touch nothing), or a
// failure of the home or owlery. Every file operation is best effort. Only a
// directory of the owlery is a perch: an id naming a file or a link there is
// reported like an id without a perch, and nothing is done through it.
std::expected<StopOutcome, std::string> stop_result(std::optional<std::string_view> id, bool all);

}  // namespace qov
