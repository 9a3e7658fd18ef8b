/*
 * Renders the outcomes of sending, listing, stopping and checking as text for a terminal. Strings
 * from the outcome go through the escaping first, are then measured and padded, and are coloured
 * last. That order matters: escaping can lengthen a text, and colour codes take up bytes but no
 * columns. Tables are built in two passes, one to find the widest cell and one to write the rows.
 * The functions keep no state and return the text for the caller to write.
 */
#include "cli/terminal_view.h"

#include "platform/terminal_colour.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qov::cli {

namespace {

using terminal_colour::bold;
using terminal_colour::green;
using terminal_colour::red;
using terminal_colour::yellow;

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
            // The three common controls get their short names, the others two hex digits: the
            // escape character 0x1B becomes \x1b.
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
                // Skips the second byte, which would otherwise be copied after its own escape.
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
        // Other bytes pass unchanged, so the rest of a UTF-8 text stays readable; a sequence cut
        // off at the end of the text lands here too.
        out += text[i];
    }
    return out;
}

std::string paint(std::string_view text, std::string_view colour, Style style) {
    if (!style.colour) return std::string(text);
    return terminal_colour::painted(text, colour);
}

// Column width in characters, counting each UTF-8 sequence once.
std::size_t width(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é" is
    // one column.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text already as wide as the column, or wider, is returned whole, never cut.
std::string pad(std::string_view text, std::size_t columns) {
    std::string padded(text);
    for (std::size_t used = width(text); used < columns; ++used) padded += ' ';
    return padded;
}

}  // namespace

std::string render(const SendOutcome& outcome, Style style) {
    switch (outcome.status) {
        case SendStatus::Sent: return paint("sent", green, style) + " to " + shown(outcome.target) + "\n";
        case SendStatus::Queued:
            return paint("queued", yellow, style) + " for " + shown(outcome.target) +
                   " (offline; waits in its spool)\n";
        case SendStatus::NoPerch:
            return paint("no perch", red, style) + " for " + shown(outcome.target) + ": nothing sent\n";
        case SendStatus::EmptyMessage: return paint("empty message", red, style) + ": nothing sent\n";
    }
    // Reached only by a status value that none of the cases names.
    return {};
}

std::string render(const ListOutcome& outcome, Style style) {
    if (outcome.online.empty() && outcome.offline.empty()) return "no owls\n";

    // The rows point into the outcome, which outlives them, so nothing is copied. Online owls come
    // before offline ones.
    std::vector<const AgentInfo*> rows;
    rows.reserve(outcome.online.size() + outcome.offline.size());
    for (const auto& info : outcome.online) rows.push_back(&info);
    for (const auto& info : outcome.offline) rows.push_back(&info);

    // The starting widths are those of the headings "ID" and "STATE", so a column is never
    // narrower than its title.
    std::size_t id_width = 2, state_width = 5;
    for (const auto* info : rows) {
        // Measured on the escaped text, as that is what gets printed: a line feed in an id takes
        // two columns, as \n.
        id_width = std::max(id_width, width(shown(info->id)));
        state_width = std::max(state_width, width(shown(info->state)));
    }

    std::string text =
        paint(pad("ID", id_width) + "  " + pad("STATE", state_width) + "  PENDING  STATUS   LIVE", bold, style) + "\n";
    for (const auto* info : rows) {
        const std::string pending = std::to_string(info->pending);
        // 7 is the width of "PENDING". "online " carries a trailing space to match "offline",
        // because padding after painting would count the colour codes.
        text += pad(shown(info->id), id_width) + "  " + pad(shown(info->state), state_width) + "  " + pad(pending, 7) +
                "  " + (info->online ? paint("online ", green, style) : paint("offline", yellow, style)) + "  " +
                (info->is_live ? "yes" : "no") + "\n";
    }
    return text;
}

// The local table comes first, with its own column widths; the remote one below is sized
// separately.
std::string render(const RemoteListOutcome& outcome, Style style) {
    std::string text = render(outcome.here, style);
    if (outcome.remote.empty()) return text + "no owls on other machines\n";
    std::size_t id_width = 2;
    for (const auto& owl : outcome.remote) id_width = std::max(id_width, width(shown(owl.id)));
    // "REMOTE ID" is 9 characters wide, so the rows use the same minimum of 9 to stay under it.
    text += paint(pad("REMOTE ID", std::max<std::size_t>(id_width, 9)) + "  STATUS", bold, style) + "\n";
    for (const auto& owl : outcome.remote) {
        text += pad(shown(owl.id), std::max<std::size_t>(id_width, 9)) + "  " +
                (owl.online ? paint("online", green, style) : paint("offline", yellow, style)) + "\n";
    }
    return text;
}

std::string render(const StopOutcome& outcome, Style style) {
    if (outcome.mode == StopMode::Single) {
        // An empty list is tested first, because front() on an empty vector is undefined.
        return paint("stopped", green, style) + " " + (outcome.stopped.empty() ? "" : shown(outcome.stopped.front())) +
               "\n";
    }
    std::string text = paint("stopped", green, style) + " " + std::to_string(outcome.stopped.size()) +
                       (outcome.stopped.size() == 1 ? " owl" : " owls");
    // The first id follows a colon and the later ones a comma; with none stopped the line ends
    // after "0 owls".
    for (std::size_t i = 0; i < outcome.stopped.size(); ++i) text += (i == 0 ? ": " : ", ") + shown(outcome.stopped[i]);
    return text + "\n";
}

std::string render(const DoctorOutcome& outcome, Style style) {
    std::size_t name_width = 0;
    for (const auto& check : outcome.checks) name_width = std::max(name_width, width(shown(check.name)));

    std::string text;
    for (const auto& check : outcome.checks) {
        // A status other than the three below keeps this plain form, escaped and without colour.
        // The three known marks have the same length, which keeps the names aligned.
        std::string mark = "[" + shown(check.status) + "]";
        if (check.status == "pass") mark = paint("[pass]", green, style);
        else if (check.status == "warn") mark = paint("[warn]", yellow, style);
        else if (check.status == "fail") mark = paint("[fail]", red, style);
        text += mark + " " + pad(shown(check.name), name_width) + "  " + shown(check.detail) + "\n";
    }
    // The totals are taken from the outcome as given, not counted from the rows above.
    text += "\npass " + std::to_string(outcome.pass_count) + ", warn " + std::to_string(outcome.warn_count) +
            ", fail " + std::to_string(outcome.fail_count) + "\n";
    return text;
}

}  // namespace qov::cli
