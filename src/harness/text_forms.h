#pragma once

// Small text forms shared by the report formats.

#include <chrono>
#include <string>
#include <string_view>

namespace qov::harness {

// The inside of a JSON string: quote, backslash and every control character
// (U+0000..U+001F and U+007F) escaped; invalid UTF-8 replaced by U+FFFD so
// that captured bytes never break a line of JSON.
std::string json_escaped(std::string_view text);

// An XML attribute value's inside: & < > " escaped, invalid UTF-8 and the
// control characters XML cannot hold replaced by U+FFFD.
std::string xml_attribute(std::string_view text);

// Text as CDATA on one line: line breaks leave the section as "&#xA;", "]]>"
// is split across two sections, "<?" is kept out of any section start.
std::string cdata(std::string_view text);

// Seconds as the shortest decimal that reads back exactly, no exponent.
std::string plain_seconds(std::chrono::nanoseconds duration);

// Seconds with a fixed number of decimals, e.g. "0.00".
std::string fixed_seconds(std::chrono::nanoseconds duration, int decimals);

// "1 test" or "2 tests".
std::string counted(std::size_t count, std::string_view noun);

enum class Color { Green, Red, Yellow };

// The text wrapped in the terminal's colour codes when `enabled`.
std::string colored(std::string_view text, Color color, bool enabled);

}  // namespace qov::harness
