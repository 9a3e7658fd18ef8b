#include "cli/inbox_command.h"

#include "cli/owl_side_support.h"
#include "owl/inbox.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qov::cli {

void add_inbox_command(CLI::App& app, InboxCommand& inbox) {
    inbox.command = app.add_subcommand("inbox", "Print the messages waiting for an owl, oldest first");
    inbox.command->add_option("--id", inbox.id, "The owl whose messages to read (default: $OWL)");
    inbox.command->add_flag("--ack", inbox.ack, "Mark the printed messages taken once they are written");
    inbox.command->add_option("--wait", inbox.wait, "Wait up to SECONDS for a message when none waits")
        ->check(CLI::NonNegativeNumber);
    inbox.command->add_option("--after", inbox.after, "Only messages with an id above MSGID")
        ->check(CLI::NonNegativeNumber);
    inbox.command->add_option("--limit", inbox.limit, "At most N messages (default 100)")->check(CLI::PositiveNumber);
}

int run_inbox_command(const InboxCommand& inbox, bool json) {
    auto id = caller_id(inbox.id, "--id");
    if (!id) return id.error();
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());

    InboxRequest request{.owl_id = *id, .after = inbox.after, .limit = inbox.limit, .wait = std::nullopt};
    if (inbox.wait) {
        // Whole milliseconds, rounded up: a wait of a fraction of one still waits.
        const double milliseconds = std::ceil(std::min(*inbox.wait, 1e9) * 1000.0);
        request.wait = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    if (!inbox.ack) return finish(inbox_result(*layout, request), json);

    // Marked taken only once the text is out; a failed write is the command's
    // failure and leaves the messages waiting.
    auto taken = take_inbox(*layout, request, [&](const InboxOutcome& outcome) {
        auto text = outcome_text(outcome, json);
        return text && write_out(*text);
    });
    if (!taken) return fail(taken.error().text());
    return exit_ok;
}

}  // namespace qov::cli
