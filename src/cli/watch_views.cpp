#include "cli/watch_views.h"

#include "platform/terminal_colour.h"

namespace qov::cli {

namespace {

std::string first_line(std::string_view body) {
    const auto end = body.find('\n');
    if (end == std::string_view::npos) return shown(body);
    return shown(body.substr(0, end)) + " ...";
}

std::string sender(const SpoolMessage& message) { return message.from.empty() ? "(nobody)" : shown(message.from); }

std::string message_line(const WatchEvent& event, WatchView view) {
    const auto& message = event.message;
    std::string line = utc_time(event.time) + "  " + paint(sender(message), terminal_colour::bold, view.style) +
                       " -> " + paint(shown(event.owl), terminal_colour::bold, view.style) + "  #" +
                       std::to_string(message.id) + "  " +
                       (event.waiting ? paint("waiting", terminal_colour::yellow, view.style)
                                      : paint("taken", terminal_colour::green, view.style));
    if (event.answers) {
        line += "  answering " + shown(event.answers->owl) + "'s #" + std::to_string(event.answers->id);
    }
    if (view.full) return line + "\n" + indented(message.body);
    return line + "  " + first_line(message.body) + "\n";
}

}  // namespace

std::string render(const WatchEvent& event, WatchView view) {
    switch (event.kind) {
        case WatchEventKind::message: return message_line(event, view);
        case WatchEventKind::taken:
            return utc_time(event.time) + "  " + paint(shown(event.owl), terminal_colour::bold, view.style) + " " +
                   paint("took", terminal_colour::green, view.style) + " #" + std::to_string(event.message.id) +
                   " from " + sender(event.message) + "\n";
        case WatchEventKind::online:
            return utc_time(event.time) + "  " + paint(shown(event.owl), terminal_colour::bold, view.style) + " is " +
                   paint("online", terminal_colour::green, view.style) + "\n";
        case WatchEventKind::offline:
            return utc_time(event.time) + "  " + paint(shown(event.owl), terminal_colour::bold, view.style) + " is " +
                   paint("offline", terminal_colour::red, view.style) + "\n";
    }
    return {};
}

}  // namespace qov::cli
