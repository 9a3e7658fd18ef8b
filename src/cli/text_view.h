#pragma once

// The pieces every readable view is made of. Text from the home or from a
// message passes through `shown` before it reaches a terminal, colour is
// written only through `paint`, and columns are counted in characters.

#include <cstdint>
#include <string>
#include <string_view>

namespace qov::cli {

struct Style {
    bool colour = false;
};

// The text as a terminal should show it, every control obeyed by terminals
// written out as an escape (see text_view.cpp).
std::string shown(std::string_view text);

// The text in a colour when the style has colour; `colour` is one of
// terminal_colour's codes.
std::string paint(std::string_view text, std::string_view colour, Style style);

// Column width in characters, counting each UTF-8 sequence once.
std::size_t width(std::string_view text);

// The text followed by spaces up to `columns` characters.
std::string pad(std::string_view text, std::size_t columns);

// "2026-01-31 12:00:00 UTC" for a time in seconds since the Unix epoch.
std::string utc_time(std::int64_t seconds);

// A body as `shown` gives it, but with its line feeds and tabs kept: they
// move the cursor and nothing else.
std::string shown_text_lines(std::string_view text);

// Every line of a body shown and indented, so that a body cannot pass for a
// heading; ends with a line feed.
std::string indented(std::string_view body);

}  // namespace qov::cli
