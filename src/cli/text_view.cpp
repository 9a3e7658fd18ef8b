#include "cli/text_view.h"

#include "platform/terminal_colour.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qov::cli {

// Text from the home (ids, states, details) as the terminal should show it:
// a control character in a perch's name would otherwise be obeyed, retitling
// or recolouring the terminal or breaking a table row. C0 controls and DEL
// become \n, \r, \t or \xNN; C1 controls (U+0080 to U+009F, which some
// terminals take as escape sequences) and the bidirectional embeddings,
// overrides and isolates, which reorder what follows them, become \uNNNN.
std::string shown(std::string_view text) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            if (byte == '\n') out += "\\n";
            else if (byte == '\r') out += "\\r";
            else if (byte == '\t') out += "\\t";
            else out += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
            continue;
        }
        // C1: U+0080..U+009F is 0xC2 0x80..0x9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += std::string("\\u00") + digits[next >> 4] + digits[next & 0xF];
                ++i;
                continue;
            }
        }
        // U+202A..U+202E and U+2066..U+2069: 0xE2 0x80 0xAA..0xAE, 0xE2 0x81 0xA6..0xA9.
        if (byte == 0xE2 && i + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            const bool embedding = second == 0x80 && third >= 0xAA && third <= 0xAE;
            const bool isolate = second == 0x81 && third >= 0xA6 && third <= 0xA9;
            if (embedding || isolate) {
                const unsigned code = 0x2000u + ((second & 0x3Fu) << 6) + (third & 0x3Fu);
                out += std::string("\\u") + digits[(code >> 12) & 0xF] + digits[(code >> 8) & 0xF] +
                       digits[(code >> 4) & 0xF] + digits[code & 0xF];
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string paint(std::string_view text, std::string_view colour, Style style) {
    if (!style.colour) return std::string(text);
    return terminal_colour::painted(text, colour);
}

std::size_t width(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad(std::string_view text, std::size_t columns) {
    std::string padded(text);
    for (std::size_t used = width(text); used < columns; ++used) padded += ' ';
    return padded;
}

std::string shown_text_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\t') {
            out += shown(text.substr(begin, i - begin));
            if (i < text.size()) out += text[i];
            begin = i + 1;
        }
    }
    return out;
}

std::string indented(std::string_view body) {
    std::string text = "  ";
    for (const char c : shown_text_lines(body)) {
        text += c;
        if (c == '\n') text += "  ";
    }
    return text + "\n";
}

std::string utc_time(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds{seconds}};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

}  // namespace qov::cli
