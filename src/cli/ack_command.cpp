#include "cli/ack_command.h"

#include "cli/owl_side_support.h"
#include "owl/ack.h"

namespace qov::cli {

void add_ack_command(CLI::App& app, AckCommand& ack) {
    ack.command = app.add_subcommand("ack", "Mark messages taken: by id, up to an id, or all that wait");
    ack.command->add_option("MSGID", ack.ids, "Ids of the messages to mark taken");
    ack.command->add_option("--through", ack.through, "Every waiting message with an id up to MSGID");
    ack.command->add_flag("--all", ack.all, "Every waiting message");
    ack.command->add_option("--id", ack.id, "The owl whose messages these are (default: $OWL)");
}

int run_ack_command(const AckCommand& ack, bool json) {
    const int forms = (ack.ids.empty() ? 0 : 1) + (ack.through ? 1 : 0) + (ack.all ? 1 : 0);
    if (forms != 1) return usage_error("ack takes message ids, or --through MSGID, or --all (one of them)");
    auto id = caller_id(ack.id, "--id");
    if (!id) return id.error();
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    return finish(ack_result(*layout, AckRequest{*id, ack.ids, ack.through, ack.all}), json);
}

}  // namespace qov::cli
