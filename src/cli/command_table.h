#pragma once

// The owl's own commands (inbox, ack, reply, whoami, ring): registered with
// the front end in one call, and run when one of them was given.

#include "cli/ack_command.h"
#include "cli/inbox_command.h"
#include "cli/reply_command.h"
#include "cli/ring_command.h"
#include "cli/whoami_command.h"

#include <CLI/CLI.hpp>

#include <optional>

namespace qov::cli {

struct OwlSideCommands {
    InboxCommand inbox;
    AckCommand ack;
    ReplyCommand reply;
    WhoamiCommand whoami;
    RingCommand ring;
};

// The options are bound to `commands`, which must stay in place until parsed.
void add_owl_side_commands(CLI::App& app, OwlSideCommands& commands);

// The exit status of the one that was parsed; nothing when none was.
std::optional<int> run_owl_side_command(const OwlSideCommands& commands, bool json);

}  // namespace qov::cli
