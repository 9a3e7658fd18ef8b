#pragma once

// The one way outcomes become text: compact JSON, keys in insertion order.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace qov {

using Json = nlohmann::ordered_json;

// The error is the JSON writer's: a text that is not valid UTF-8 is refused
// rather than written as broken JSON.
using JsonResult = std::expected<std::string, std::string>;

JsonResult dump_json(const Json& value);

}  // namespace qov
