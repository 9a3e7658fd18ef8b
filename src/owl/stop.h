#pragma once

#include "common/layout.h"
#include "owl/upkeep_outcomes.h"
#include "platform/error.h"

#include <optional>
#include <string_view>

namespace qov {

// Stops one owl (`id`) or every owl (`all`, which takes precedence) of the
// layout's owlery: ends its process, drops its session-cache lines, then
// resets or removes its perch. The errors are check_stop_request's, found
// before anything is touched. Every file operation is best effort. Only a
// directory of the owlery is a perch: an id naming a file or a link there is
// reported like an id without a perch, and nothing is done through it.
Result<StopOutcome> stop_result(const Layout& layout, std::optional<std::string_view> id, bool all);

// The request's own errors, which need no home: no id without `all`, or an id
// that is not a single plain name. Errors of kind invalid_argument.
Result<void> check_stop_request(std::optional<std::string_view> id, bool all);

}  // namespace qov
