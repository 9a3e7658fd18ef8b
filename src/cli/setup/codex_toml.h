#pragma once

// Codex's config.toml: hooks turned on ([features].hooks) and owl's MCP
// server ([mcp_servers.owl]) added and taken out again. The file is read with
// toml11, to know what it holds and where a fault is; it is edited line by
// line, so that every line of the user's own, comments and blank lines among
// them, stays exactly as it was. Each line owl adds to a table of the user's
// says so in a comment, which is how --remove finds it again.

#include "owl/json_text.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::cli {

inline constexpr std::string_view owl_mark = "  # added by owl setup";

struct TomlEdit {
    std::string text;                  // the whole file after the edit
    std::vector<std::string> keys;     // what was added or taken out: "[features].hooks", "[mcp_servers.owl]"
    std::vector<std::string> present;  // what owl would add but found there already
    std::vector<std::string> notes;    // what the user should know: a setting of theirs that holds owl back
};

// Checks that the text is TOML: the error names the file and the line.
Result<void> check_codex_config(const std::filesystem::path& file, const std::string& text);

// Whether [mcp_servers.owl] is there (whatever it holds).
bool codex_has_mcp_server(const std::string& text);

// Adds `hooks = true` to [features] unless the user set it, and, with a
// server, [mcp_servers.owl] unless it is there. The text must have passed
// check_codex_config.
Result<TomlEdit> add_codex_config(const std::filesystem::path& file, const std::string& text,
                                  const std::optional<Json>& server);

// Takes out the lines owl added, and an [mcp_servers.owl] table that holds
// exactly `server` (as `codex mcp add` writes it).
Result<TomlEdit> remove_codex_config(const std::filesystem::path& file, const std::string& text, const Json& server);

}  // namespace qov::cli
