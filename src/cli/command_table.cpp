#include "cli/command_table.h"

#include <array>

namespace qov::cli {

// Each is defined in the command's own file, <name>_command.cpp; a new command
// is that file and one line here and one row below.
Run setup_send(CLI::App& command);
Run setup_list(CLI::App& command);
Run setup_stop(CLI::App& command);
Run setup_doctor(CLI::App& command);
Run setup_listen(CLI::App& command);
Run setup_bridge(CLI::App& command);
Run setup_inbox(CLI::App& command);
Run setup_ack(CLI::App& command);
Run setup_reply(CLI::App& command);
Run setup_whoami(CLI::App& command);
Run setup_ring(CLI::App& command);
Run setup_watch(CLI::App& command);
Run setup_mcp(CLI::App& command);
Run setup_hook(CLI::App& command);
Run setup_setup(CLI::App& command);
Run setup_help(CLI::App& command);

namespace {

constexpr std::array table{
    Command{"send", "Send a message to an owl (over TCP when it listens, else to its spool)", setup_send},
    Command{"list", "List the owls that have a perch", setup_list},
    Command{"stop", "Stop one owl, or every owl with --all", setup_stop},
    Command{"doctor", "Diagnose this installation", setup_doctor},
    Command{"listen", "Be the owl ID: listen on TCP and store every message that arrives", setup_listen},
    Command{"bridge",
            "Carry messages between this machine's owls and other machines' (ID@MACHINE) through a NATS server",
            setup_bridge},
    Command{"inbox", "Print the messages waiting for an owl, oldest first", setup_inbox},
    Command{"ack", "Mark messages taken: by id, up to an id, or all that wait", setup_ack},
    Command{"reply", "Answer a message to its sender and mark it taken", setup_reply},
    Command{"whoami", "Print this session's owl id ($OWL) and whether it is live", setup_whoami},
    Command{"ring", "Send a message to an owl and wait for its answer", setup_ring},
    Command{"watch", "Follow the home live: messages stored and taken, owls coming and going", setup_watch},
    Command{"mcp", "Serve the commands as MCP tools on standard input and output", setup_mcp},
    Command{"hook", "Answer an agent host's hook (session-start, prompt, stop, session-end), or print its config",
            setup_hook, true},
    Command{"setup", "Wire owl's hooks and MCP server into each agent host found (Claude Code, Codex, Gemini CLI)",
            setup_setup},
    Command{"help", "Print this usage", setup_help},
};

}  // namespace

std::span<const Command> commands() { return table; }

}  // namespace qov::cli
