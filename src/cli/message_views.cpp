#include "cli/message_views.h"

#include "platform/terminal_colour.h"

#include <vector>

namespace qov::cli {

namespace {

using terminal_colour::bold;
using terminal_colour::green;
using terminal_colour::red;
using terminal_colour::yellow;

std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
    return text;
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
    return {};
}

std::string render(const RingOutcome& outcome, Style style) {
    const std::string target = shown(outcome.target);
    switch (outcome.status) {
        case RingStatus::SentAndReplied:
            if (!outcome.reply) return paint("no reply", yellow, style) + " from " + target + " in time\n";
            return paint("reply", green, style) + " from " + target + ":\n" + indented(*outcome.reply);
        case RingStatus::Queued:
            return paint("queued", yellow, style) + " for " + target + " (offline; no reply to wait for)\n";
        case RingStatus::NoPerch: return paint("no perch", red, style) + " for " + target + ": nothing sent\n";
        case RingStatus::EmptyMessage: return paint("empty message", red, style) + ": nothing sent\n";
    }
    return {};
}

std::string render(const InboxOutcome& outcome, Style style) {
    if (outcome.messages.empty()) return "no messages for " + shown(outcome.owl_id) + "\n";
    std::string text;
    for (const auto& message : outcome.messages) {
        const std::string sender = message.from.empty() ? "(no sender)" : shown(message.from);
        text += paint("#" + std::to_string(message.id), bold, style) + " from " + sender + ", " +
                utc_time(message.created_at) + "\n" + indented(message.body);
    }
    return text;
}

std::string render(const AckOutcome& outcome, Style style) {
    if (outcome.acked.empty() && outcome.already.empty()) {
        return "nothing to acknowledge for " + shown(outcome.owl_id) + "\n";
    }
    std::string text;
    if (!outcome.acked.empty()) text += paint("acknowledged", green, style) + " " + id_list(outcome.acked) + "\n";
    if (!outcome.already.empty()) text += "already taken " + id_list(outcome.already) + "\n";
    return text;
}

std::string render(const SpoolMessage& message, Style) {
    return "#" + std::to_string(message.id) + " from " + (message.from.empty() ? "(nobody)" : shown(message.from)) +
           ": " + shown_text_lines(message.body) + "\n";
}

}  // namespace qov::cli
