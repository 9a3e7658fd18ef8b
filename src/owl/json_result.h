#pragma once

// What turning an outcome into text yields. Apart from the JSON writer so
// that the many files that only pass outcomes around do not compile the JSON
// library: it is the heaviest header of the tree.

#include "platform/error.h"

#include <string>

namespace qov {

// The error is the JSON writer's: a text that is not valid UTF-8 is refused
// rather than written as broken JSON (an error of kind invalid_argument).
using JsonResult = Result<std::string>;

}  // namespace qov
