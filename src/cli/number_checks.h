#pragma once

// Numbers given as text, read strictly: a whole number is digits alone,
// seconds a finite decimal number, each within a stated range. A value
// outside it is refused with the range in plain words, never clamped: a
// clamped message id acts on another message, a clamped wait waits for
// another time. Every front end reads its numbers through these, the command
// line through the validators of number_options.h.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli {

// Nothing when `text` is a whole number within the range, or a number of
// seconds from 0 to `maximum`; else the refusal in the words every front end
// uses.
std::optional<std::string> whole_number_problem(const std::string& text, std::uint64_t minimum, std::uint64_t maximum);
std::optional<std::string> seconds_problem(const std::string& text, double maximum);

// A checked number of seconds as whole milliseconds, rounded up: a wait of a
// fraction of one still waits.
std::chrono::milliseconds whole_milliseconds(double seconds);

// The longest wait or timeout accepted, in seconds (about 31 years).
inline constexpr double max_seconds = 1e9;

}  // namespace qov::cli
