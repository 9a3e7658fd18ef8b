#pragma once

// What every command does with its result: the exit statuses, the "error:"
// lines, and printing an outcome, as JSON for a program or as a readable view
// for a person. A write that fails, to a full device or a reader that has gone
// away, is reported the same way by every command.

#include "cli/views.h"
#include "common/layout.h"
#include "platform/error.h"

#include <string>

namespace qov::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

inline constexpr const char* usage_hint = "Run 'owl --help' for usage.";

// "error: TEXT" on standard error; exit_failed.
int fail(const std::string& text);
// "error: TEXT" and the usage hint on standard error; exit_usage.
int usage_error(const std::string& text);

// Colour unless NO_COLOR is set to a non-empty value.
bool use_colour();
// The readable view is for a terminal, when JSON was not asked for.
bool readable_output(bool json);

// Writes and flushes the text. The error, when not all of it went out, reads
// "cannot write the outcome: CAUSE".
Result<void> write_out(const std::string& text);

// The outcome's text: compact JSON and a line feed, or the readable view.
template <typename Outcome>
Result<std::string> outcome_text(const Outcome& outcome, bool json) {
    if (readable_output(json)) return render(outcome, Style{.colour = use_colour()});
    auto text = qov::to_json(outcome);
    if (!text) return std::unexpected(std::move(text.error()));
    return *text + "\n";
}

// Prints the outcome: exit_ok, or exit_failed with "error: ..." when it cannot
// be written. The command's effect has happened by then (a message stored, an
// owl stopped); saying so keeps a script from taking the silence for a failed
// command and doing it again.
template <typename Outcome>
int print_outcome(const Outcome& outcome, bool json) {
    auto text = outcome_text(outcome, json);
    if (!text) return fail(text.error().text());
    if (auto written = write_out(*text); !written) return fail(written.error().text());
    return exit_ok;
}

template <typename Outcome>
int finish(const Result<Outcome>& result, bool json) {
    if (!result) return fail(result.error().text());
    return print_outcome(*result, json);
}

// Resolves the home once and prints what `command` does on its layout.
template <typename Command>
int run_on_layout(bool json, const Command& command) {
    const auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    return finish(command(*layout), json);
}

}  // namespace qov::cli
