#include "cli/owl_views.h"

#include "platform/terminal_colour.h"

#include <algorithm>
#include <vector>

namespace qov::cli {

namespace {

using terminal_colour::bold;
using terminal_colour::green;
using terminal_colour::yellow;

}  // namespace

std::string render(const ListOutcome& outcome, Style style) {
    if (outcome.online.empty() && outcome.offline.empty()) return "no owls\n";

    std::vector<const AgentInfo*> rows;
    rows.reserve(outcome.online.size() + outcome.offline.size());
    for (const auto& info : outcome.online) rows.push_back(&info);
    for (const auto& info : outcome.offline) rows.push_back(&info);

    std::size_t id_width = 2, state_width = 5;
    for (const auto* info : rows) {
        id_width = std::max(id_width, width(shown(info->id)));
        state_width = std::max(state_width, width(shown(info->state)));
    }

    std::string text =
        paint(pad("ID", id_width) + "  " + pad("STATE", state_width) + "  PENDING  STATUS   LIVE", bold, style) + "\n";
    for (const auto* info : rows) {
        const std::string pending = std::to_string(info->pending);
        text += pad(shown(info->id), id_width) + "  " + pad(shown(info->state), state_width) + "  " + pad(pending, 7) +
                "  " + (info->online ? paint("online ", green, style) : paint("offline", yellow, style)) + "  " +
                (info->is_live ? "yes" : "no") + "\n";
    }
    return text;
}

std::string render(const RemoteListOutcome& outcome, Style style) {
    std::string text = render(outcome.here, style);
    if (outcome.remote.empty()) return text + "no owls on other machines\n";
    std::size_t id_width = 2;
    for (const auto& owl : outcome.remote) id_width = std::max(id_width, width(shown(owl.id)));
    text += paint(pad("REMOTE ID", std::max<std::size_t>(id_width, 9)) + "  STATUS", bold, style) + "\n";
    for (const auto& owl : outcome.remote) {
        text += pad(shown(owl.id), std::max<std::size_t>(id_width, 9)) + "  " +
                (owl.online ? paint("online", green, style) : paint("offline", yellow, style)) + "\n";
    }
    return text;
}

std::string render(const WhoamiOutcome& outcome, Style style) {
    return shown(outcome.owl_id) + " " + (outcome.is_live ? paint("(live)", green, style) : std::string("(not live)")) +
           "\n";
}

std::string render(const ListenOutcome& outcome, Style) {
    return "owl " + shown(outcome.owl_id) + " is listening on " + shown(outcome.address) + " (pid " +
           std::to_string(outcome.pid) + ")\n";
}

}  // namespace qov::cli
