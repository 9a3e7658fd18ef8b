#pragma once

// Every command of `owl`, in the order the usage text lists them.

#include "cli/command.h"

#include <span>

namespace qov::cli {

std::span<const Command> commands();

}  // namespace qov::cli
