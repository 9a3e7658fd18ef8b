#pragma once

// The one way outcomes become text: compact JSON, keys in insertion order.

#include "owl/json_result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qov {

using Json = nlohmann::ordered_json;

JsonResult dump_json(const Json& value);

}  // namespace qov
