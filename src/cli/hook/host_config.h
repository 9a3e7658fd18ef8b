#pragma once

// `owl hook config --host H`: what to paste into the host's settings so that
// every session runs the four hooks, and where the MCP server's line goes.

#include "cli/hook/host_answer.h"
#include "owl/json_text.h"

#include <optional>
#include <string>

namespace qov::cli {

// Blocks, each after a "# FILE: what to do" line: the hooks for the host's
// hook settings (JSON), then the MCP server's entry in the form the host
// reads it. With `id`, every command names that owl.
std::string host_config(Host host, const std::optional<std::string>& id);

// The same blocks' pieces, for `owl setup`, which merges them into the host's
// own files: the "hooks" object, and the MCP server's entry ("command",
// "args", and whatever else the host reads there).
Json host_hooks(Host host, const std::optional<std::string>& id);
Json host_mcp_server(Host host, const std::optional<std::string>& id);

}  // namespace qov::cli
