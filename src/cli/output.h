#pragma once

// What the owl's own commands (inbox, ack, reply, whoami, ring) share at the
// front end: exit statuses, error lines, printing an outcome, the caller's
// id and a message body.

#include "cli/owl_side_views.h"
#include "cli/terminal_view.h"
#include "platform/error.h"

#include <expected>
#include <optional>
#include <string>

namespace qov::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// "error: TEXT" on standard error; exit_failed.
int fail(const std::string& text);
// "error: TEXT" and the usage hint on standard error; exit_usage.
int usage_error(const std::string& text);

// The outcome's text: compact JSON and a line feed when `json` is set or
// standard output is no terminal, else the readable view. The error is the
// JSON writer's.
template <typename Outcome>
std::expected<std::string, std::string> outcome_text(const Outcome& outcome, bool json);

// Writes and flushes the text; true only when all of it went out.
bool write_out(const std::string& text);

// Prints the outcome: exit_ok, or exit_failed when it cannot be written.
template <typename Outcome>
int print_outcome(const Outcome& outcome, bool json) {
    auto text = outcome_text(outcome, json);
    if (!text) return fail(text.error());
    return write_out(*text) ? exit_ok : exit_failed;
}

template <typename Outcome>
int finish(const Result<Outcome>& result, bool json) {
    if (!result) return fail(result.error().text());
    return print_outcome(*result, json);
}

// The caller's own id: `option` when given, else OWL; it must be a plain
// owl id. The error is the exit status, the usage error already reported.
std::expected<std::string, int> caller_id(const std::optional<std::string>& option, const char* option_name);

// The message body: `argument`, or standard input when it is omitted or "-".
// The error is the exit status, the failure already reported.
std::expected<std::string, int> message_body(const std::optional<std::string>& argument);

bool use_colour();
bool terminal_output(bool json);

template <typename Outcome>
std::expected<std::string, std::string> outcome_text(const Outcome& outcome, bool json) {
    if (!terminal_output(json)) {
        auto text = qov::to_json(outcome);
        if (!text) return text;
        return *text + "\n";
    }
    return render(outcome, Style{.colour = use_colour()});
}

}  // namespace qov::cli
