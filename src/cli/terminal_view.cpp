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

std::string paint(std::string_view text, std::string_view colour, Style style) {
    if (!style.colour) return std::string(text);
    return terminal_colour::painted(text, colour);
}

// Column width in characters, counting each UTF-8 sequence once.
std::size_t width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad(std::string_view text, std::size_t columns) {
    std::string padded(text);
    for (std::size_t used = width(text); used < columns; ++used) padded += ' ';
    return padded;
}

}  // namespace

std::string render(const SendOutcome& outcome, Style style) {
    switch (outcome.status) {
        case SendStatus::Sent: return paint("sent", green, style) + " to " + outcome.target + "\n";
        case SendStatus::Queued:
            return paint("queued", yellow, style) + " for " + outcome.target + " (offline; waits in its spool)\n";
        case SendStatus::NoPerch: return paint("no perch", red, style) + " for " + outcome.target + ": nothing sent\n";
        case SendStatus::EmptyMessage: return paint("empty message", red, style) + ": nothing sent\n";
    }
    return {};
}

std::string render(const ListOutcome& outcome, Style style) {
    if (outcome.online.empty() && outcome.offline.empty()) return "no owls\n";

    std::vector<const AgentInfo*> rows;
    rows.reserve(outcome.online.size() + outcome.offline.size());
    for (const auto& info : outcome.online) rows.push_back(&info);
    for (const auto& info : outcome.offline) rows.push_back(&info);

    std::size_t id_width = 2, state_width = 5;
    for (const auto* info : rows) {
        id_width = std::max(id_width, width(info->id));
        state_width = std::max(state_width, width(info->state));
    }

    std::string text = paint(pad("ID", id_width) + "  " + pad("STATE", state_width) + "  PENDING  STATUS   LIVE",
                             bold, style) +
                       "\n";
    for (const auto* info : rows) {
        const std::string pending = std::to_string(info->pending);
        text += pad(info->id, id_width) + "  " + pad(info->state, state_width) + "  " + pad(pending, 7) + "  " +
                (info->online ? paint("online ", green, style) : paint("offline", yellow, style)) + "  " +
                (info->is_live ? "yes" : "no") + "\n";
    }
    return text;
}

std::string render(const StopOutcome& outcome, Style style) {
    if (outcome.mode == StopMode::Single) {
        return paint("stopped", green, style) + " " + (outcome.stopped.empty() ? "" : outcome.stopped.front()) + "\n";
    }
    std::string text = paint("stopped", green, style) + " " + std::to_string(outcome.stopped.size()) +
                       (outcome.stopped.size() == 1 ? " owl" : " owls");
    for (std::size_t i = 0; i < outcome.stopped.size(); ++i) text += (i == 0 ? ": " : ", ") + outcome.stopped[i];
    return text + "\n";
}

std::string render(const DoctorOutcome& outcome, Style style) {
    std::size_t name_width = 0;
    for (const auto& check : outcome.checks) name_width = std::max(name_width, width(check.name));

    std::string text;
    for (const auto& check : outcome.checks) {
        std::string mark = "[" + check.status + "]";
        if (check.status == "pass") mark = paint("[pass]", green, style);
        else if (check.status == "warn") mark = paint("[warn]", yellow, style);
        else if (check.status == "fail") mark = paint("[fail]", red, style);
        text += mark + " " + pad(check.name, name_width) + "  " + check.detail + "\n";
    }
    text += "\npass " + std::to_string(outcome.pass_count) + ", warn " + std::to_string(outcome.warn_count) +
            ", fail " + std::to_string(outcome.fail_count) + "\n";
    return text;
}

}  // namespace qov::cli
