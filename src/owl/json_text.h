#pragma once

// The one way outcomes become text: compact JSON, keys in insertion order.

#include "platform/error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qov {

using Json = nlohmann::ordered_json;

// The error is the JSON writer's: a text that is not valid UTF-8 is refused
// rather than written as broken JSON (an error of kind invalid_argument).
using JsonResult = Result<std::string>;

JsonResult dump_json(const Json& value);

}  // namespace qov
