#pragma once

// Where each host keeps what `owl setup` changes, for either scope, and the
// command of its own that registers an MCP server.

#include "cli/setup/setup_plan.h"
#include "owl/json_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::cli {

// The folders the files are found from: the user's own (HOME), the project's
// (the current directory), and Codex's (CODEX_HOME, else ~/.codex).
struct SetupPlaces {
    std::filesystem::path user;
    std::filesystem::path project;
    std::filesystem::path codex_home;
};

struct HostFiles {
    std::string_view program;      // on PATH when the host is installed: "claude"
    std::filesystem::path folder;  // the user's folder of the host, also a sign it is installed
    std::filesystem::path hooks;   // the JSON file the hooks go in
    // Where the host keeps its MCP servers: a JSON file with "mcpServers"
    // (the hooks' own file for Gemini CLI), or Codex's config.toml.
    std::filesystem::path servers;
};

HostFiles host_files(Host host, Scope scope, const SetupPlaces& places);

// The arguments (after the program) of the host's own `mcp add` for owl's
// server; nothing when that command cannot say all the entry holds, or does
// not write the scope asked for (Codex's writes the user's file alone).
std::optional<std::vector<std::string>> mcp_add_arguments(Host host, Scope scope, const Json& server);

// What only the user can do in the host once its files are written.
std::vector<std::string> host_steps(Host host, Scope scope, bool remove);

// "Claude Code", "Codex", "Gemini CLI".
std::string_view host_title(Host host);

}  // namespace qov::cli
