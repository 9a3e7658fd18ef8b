#pragma once

// The command line's options that take a number: CLI11 validators over the
// strict readings of number_checks.h.

#include "cli/number_checks.h"

#include <CLI/CLI.hpp>

#include <cstdint>

namespace qov::cli {

// Checks the text of each value before CLI11 converts it.
CLI::Validator whole_number(std::uint64_t minimum, std::uint64_t maximum);
CLI::Validator seconds(double maximum);

}  // namespace qov::cli
