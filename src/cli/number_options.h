#pragma once

// Options that take a number, read strictly: a whole number is digits alone,
// seconds a finite decimal number, each within a stated range. A value
// outside it is refused with the range in plain words, never clamped: a
// clamped message id acts on another message, a clamped wait waits for
// another time.

#include <CLI/CLI.hpp>

#include <cstdint>

namespace qov::cli {

// Checks the text of each value before CLI11 converts it.
CLI::Validator whole_number(std::uint64_t minimum, std::uint64_t maximum);
CLI::Validator seconds(double maximum);

// The longest wait or timeout accepted, in seconds (about 31 years).
inline constexpr double max_seconds = 1e9;

}  // namespace qov::cli
