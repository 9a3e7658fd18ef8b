#pragma once

// The terminal's colour codes (ANSI SGR sequences), kept here so that the
// `owl` view and the test harness colour alike and a code is written once.

#include <string>
#include <string_view>

namespace qov::terminal_colour {

inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view reset = "\x1b[0m";

// The text in the colour `code`, then back to the terminal's own: a
// colour left on would spill into whatever the terminal shows next.
inline std::string painted(std::string_view text, std::string_view code) {
    std::string result;
    result.reserve(code.size() + text.size() + reset.size());
    result += code;
    result += text;
    result += reset;
    return result;
}

}  // namespace qov::terminal_colour
