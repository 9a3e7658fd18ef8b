#pragma once

#include "owl/outcomes.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

// Stops one owl (`id`) or every owl (`all`, which takes precedence). Errors:
// "stop requires an ID or --all", an id that is not a single plain name, or a
// failure of the home or owlery.
std::expected<StopOutcome, std::string> stop_result(std::optional<std::string_view> id, bool all);

// Removes the perch's markers and its inbox message files; best effort.
void reset_perch(const std::filesystem::path& perch);

}  // namespace qov
