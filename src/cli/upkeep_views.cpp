#include "cli/upkeep_views.h"

#include "platform/terminal_colour.h"

#include <algorithm>

namespace qov::cli {

namespace {

using terminal_colour::green;
using terminal_colour::red;
using terminal_colour::yellow;

}  // namespace

std::string render(const StopOutcome& outcome, Style style) {
    if (outcome.mode == StopMode::Single) {
        return paint("stopped", green, style) + " " + (outcome.stopped.empty() ? "" : shown(outcome.stopped.front())) +
               "\n";
    }
    std::string text = paint("stopped", green, style) + " " + std::to_string(outcome.stopped.size()) +
                       (outcome.stopped.size() == 1 ? " owl" : " owls");
    for (std::size_t i = 0; i < outcome.stopped.size(); ++i) text += (i == 0 ? ": " : ", ") + shown(outcome.stopped[i]);
    return text + "\n";
}

std::string render(const DoctorOutcome& outcome, Style style) {
    std::size_t name_width = 0;
    for (const auto& check : outcome.checks) name_width = std::max(name_width, width(shown(check.name)));

    std::string text;
    for (const auto& check : outcome.checks) {
        std::string mark = "[" + shown(check.status) + "]";
        if (check.status == "pass") mark = paint("[pass]", green, style);
        else if (check.status == "warn") mark = paint("[warn]", yellow, style);
        else if (check.status == "fail") mark = paint("[fail]", red, style);
        text += mark + " " + pad(shown(check.name), name_width) + "  " + shown(check.detail) + "\n";
    }
    text += "\npass " + std::to_string(outcome.pass_count) + ", warn " + std::to_string(outcome.warn_count) +
            ", fail " + std::to_string(outcome.fail_count) + "\n";
    return text;
}

}  // namespace qov::cli
