#pragma once

// The hosts' JSON settings files (Claude Code's and Gemini CLI's settings,
// Codex's hooks.json, the MCP server files): owl's hooks and server merged in
// and taken out again, every other key kept in its order, the text written
// back with the file's own indent.

#include "owl/json_text.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::cli {

// The file's settings: an empty object when it does not exist or holds only
// white space. A text that is not a JSON object is an error naming the file
// and the line; so is one with comments, which writing it back would lose.
Result<Json> read_json_settings(const std::filesystem::path& file, const std::optional<std::string>& text);

// The settings as text, indented as `original` is (two spaces when it has no
// indented line), ending with a line feed.
std::string json_settings_text(const Json& settings, const std::optional<std::string>& original);

// Adds each of owl's handlers (the "hooks" object of host_hooks) that the
// settings do not hold yet, as a group of its own at the end of its event's
// list. The events added to, as "hooks.EVENT".
std::vector<std::string> add_hooks(Json& settings, const Json& hooks);

// Takes out every handler that is one of owl's, then the groups, lists and
// "hooks" object left empty by that alone. The events taken from.
std::vector<std::string> remove_hooks(Json& settings, const Json& hooks);

// The server under "mcpServers"."owl": true when it is there (whatever it
// holds, so that a user's own entry under that name is never replaced).
bool has_mcp_server(const Json& settings);
// Adds it when missing; true when added.
bool add_mcp_server(Json& settings, const Json& server);
// Takes it out when it is exactly owl's, and "mcpServers" when left empty by
// that; true when taken out.
bool remove_mcp_server(Json& settings, const Json& server);

// Whether two texts hold the same JSON value (so that the backup's own bytes
// can stand for what is left once owl's part is out).
bool same_json(const std::string& first, const std::string& second);

}  // namespace qov::cli
