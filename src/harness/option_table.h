#pragma once

// The harness's options, in the order the usage text shows them.

#include "harness/command_line.h"

#include <span>

namespace qov::harness {

std::span<const OptionSpec> option_table();

}  // namespace qov::harness
