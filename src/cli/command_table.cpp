#include "cli/owl_side_commands.h"

namespace qov::cli {

void add_owl_side_commands(CLI::App& app, OwlSideCommands& commands) {
    add_inbox_command(app, commands.inbox);
    add_ack_command(app, commands.ack);
    add_reply_command(app, commands.reply);
    add_whoami_command(app, commands.whoami);
    add_ring_command(app, commands.ring);
}

std::optional<int> run_owl_side_command(const OwlSideCommands& commands, bool json) {
    if (commands.inbox.command->parsed()) return run_inbox_command(commands.inbox, json);
    if (commands.ack.command->parsed()) return run_ack_command(commands.ack, json);
    if (commands.reply.command->parsed()) return run_reply_command(commands.reply, json);
    if (commands.whoami.command->parsed()) return run_whoami_command(commands.whoami, json);
    if (commands.ring.command->parsed()) return run_ring_command(commands.ring, json);
    return std::nullopt;
}

}  // namespace qov::cli
