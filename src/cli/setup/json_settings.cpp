/*
 * Turns a settings file's text into a JSON value, adds or takes out hook groups and the "owl"
 * server entry in memory, and turns the value back into text. Reading comes first, because its
 * shape check is what lets the merge functions index "hooks" and "mcpServers" as objects. The add
 * and remove functions change the value they are given and return what they changed, so a caller
 * can tell whether anything is left to write. Hooks are recognised by their command text, the
 * server by its name and values.
 */
#include "cli/setup/json_settings.h"

#include "platform/path_text.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// An empty text counts too, as the search finds nothing in it.
bool only_white_space(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// nlohmann counts the bytes read up to the fault; the line is one more than
// the line feeds before it.
std::size_t line_of_byte(std::string_view text, std::size_t byte) {
    const auto end = std::min(byte > 0 ? byte - 1 : 0, text.size());
    return 1 +
           static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// "[json.exception.parse_error.101] parse error at line 3, column 5: DETAIL":
// the detail alone, as the file and line are said once, first.
std::string parse_detail(const std::string& what) {
    const auto column = what.find("column ");
    // Searching from "column " on passes over a ": " that comes earlier in the message. Without
    // that word the search starts at 0, and without a ": " the whole message is kept.
    const auto colon = what.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Gives "FILE, line N: DETAIL", or "FILE: DETAIL" for a fault in the shape, which is found after
// parsing, when positions are gone.
Error settings_error(const fs::path& file, std::optional<std::size_t> line, const std::string& detail) {
    const std::string where = line ? ", line " + std::to_string(*line) : std::string();
    return Error(ErrorKind::invalid_argument, platform::path_to_utf8(file) + where + ": " + detail);
}

// The shapes owl merges into: a value of another type under one of these
// names is the user's, and is never replaced.
std::optional<std::string> shape_fault(const Json& settings) {
    // Must come first: the lookups by key below need an object.
    if (!settings.is_object()) return "not a JSON object";
    if (settings.contains("mcpServers") && !settings["mcpServers"].is_object())
        return "\"mcpServers\" is not an object";
    if (!settings.contains("hooks")) return std::nullopt;
    if (!settings["hooks"].is_object()) return "\"hooks\" is not an object";
    for (const auto& [event, groups] : settings["hooks"].items()) {
        // The groups inside the list are not checked here; the functions that walk them pass over
        // those of another shape.
        if (!groups.is_array()) return "\"hooks\".\"" + event + "\" is not a list";
    }
    return std::nullopt;
}

// The handlers' commands owl puts under each event.
std::set<std::string> owl_commands(const Json& groups) {
    std::set<std::string> commands;
    for (const auto& group : groups) {
        for (const auto& handler : group.value("hooks", Json::array())) commands.insert(handler.value("command", ""));
    }
    return commands;
}

// The type is tested before get, which throws on a value that is not a string. The user's own
// handlers come through here, so their shape cannot be assumed.
bool is_owl_handler(const Json& handler, const std::set<std::string>& commands) {
    return handler.is_object() && handler.contains("command") && handler["command"].is_string() &&
           commands.contains(handler["command"].get<std::string>());
}

// Takes owl's handlers out of one event's groups; true when any was there.
bool remove_from_groups(Json& groups, const std::set<std::string>& commands) {
    bool removed = false;
    // Both loops run from the last index down, so that an erase moves only entries already
    // visited.
    for (std::size_t group = groups.size(); group-- > 0;) {
        if (!groups[group].is_object() || !groups[group].contains("hooks")) continue;
        Json& handlers = groups[group]["hooks"];
        if (!handlers.is_array()) continue;
        const auto before = handlers.size();
        for (std::size_t handler = handlers.size(); handler-- > 0;) {
            if (is_owl_handler(handlers[handler], commands)) handlers.erase(handler);
        }
        // A group nothing was taken from stays, even if its list was empty before; only a group
        // that this removal emptied is erased.
        if (handlers.size() == before) continue;
        removed = true;
        if (handlers.empty()) groups.erase(group);
    }
    return removed;
}

}  // namespace

Result<Json> read_json_settings(const fs::path& file, const std::optional<std::string>& text) {
    if (!text || only_white_space(*text)) return Json::object();
    Json settings;
    try {
        settings = Json::parse(*text);
    } catch (const Json::parse_error& error) {
        const auto line = line_of_byte(*text, error.byte);
        // Parses once more with comments allowed: if the text passes now, comments were the only
        // fault, and the user gets advice that fits instead of a syntax error.
        if (Json::accept(*text, true)) {
            return std::unexpected(settings_error(
                file, line, "holds comments, which owl setup cannot keep; add owl's part by hand (owl hook config)"));
        }
        return std::unexpected(settings_error(file, line, "not valid JSON: " + parse_detail(error.what())));
    }
    if (auto fault = shape_fault(settings)) return std::unexpected(settings_error(file, std::nullopt, *fault));
    return settings;
}

std::string json_settings_text(const Json& settings, const std::optional<std::string>& original) {
    int indent = 2;
    char indent_char = ' ';
    if (original) {
        const auto line = original->find("\n");
        // The first indented line sets the style. For "{", a line feed, four spaces and a key, the
        // line feed is at 1 and the key at 6, so the indent is 6 - 1 - 1 = 4 spaces; one tab there
        // gives an indent of 1 with a tab. A text on one line, or whose second line is blank or
        // not indented, keeps the default of two spaces.
        const auto first = line == std::string::npos ? line : original->find_first_not_of(" \t", line + 1);
        if (first != std::string::npos && first > line + 1 && (*original)[first] != '\n') {
            indent = static_cast<int>(first - line - 1);
            indent_char = (*original)[line + 1];
        }
    }
    return settings.dump(indent, indent_char) + "\n";
}

std::vector<std::string> add_hooks(Json& settings, const Json& hooks) {
    std::vector<std::string> added;
    for (const auto& [event, groups] : hooks.items()) {
        const auto commands = owl_commands(groups);
        // Indexing creates "hooks" and the event when missing. A new event starts as null, and is
        // made a list so that it can be searched and appended to.
        Json& present = settings["hooks"][event];
        if (present.is_null()) present = Json::array();
        // One handler with one of owl's commands, in whichever group, marks the event as done, so
        // a second run adds nothing.
        const bool there = std::any_of(present.begin(), present.end(), [&](const Json& group) {
            if (!group.is_object()) return false;
            const auto handlers = group.value("hooks", Json::array());
            return std::any_of(handlers.begin(), handlers.end(),
                               [&](const Json& handler) { return is_owl_handler(handler, commands); });
        });
        if (there) continue;
        for (const auto& group : groups) present.push_back(group);
        added.push_back("hooks." + event);
    }
    return added;
}

std::vector<std::string> remove_hooks(Json& settings, const Json& hooks) {
    std::vector<std::string> removed;
    if (!settings.contains("hooks") || !settings["hooks"].is_object()) return removed;
    Json& present = settings["hooks"];
    for (const auto& [event, groups] : hooks.items()) {
        if (!present.contains(event) || !present[event].is_array()) continue;
        // An event nothing was taken from is passed over before the empty check, so an empty list
        // of the user's own stays.
        if (!remove_from_groups(present[event], owl_commands(groups))) continue;
        removed.push_back("hooks." + event);
        if (present[event].empty()) present.erase(event);
    }
    // "hooks" goes only if this call took something out; an object that was already empty is left
    // alone.
    if (!removed.empty() && present.empty()) settings.erase("hooks");
    return removed;
}

bool has_mcp_server(const Json& settings) {
    return settings.contains("mcpServers") && settings["mcpServers"].is_object() &&
           settings["mcpServers"].contains("owl");
}

bool add_mcp_server(Json& settings, const Json& server) {
    if (has_mcp_server(settings)) return false;
    if (!settings.contains("mcpServers") || !settings["mcpServers"].is_object())
        settings["mcpServers"] = Json::object();
    settings["mcpServers"]["owl"] = server;
    return true;
}

bool remove_mcp_server(Json& settings, const Json& server) {
    if (!has_mcp_server(settings)) return false;
    // This refers into the settings, so it must not be used after the erase below.
    const Json& present = settings["mcpServers"]["owl"];
    // Hosts add keys of their own ("type", "env") when they write the entry.
    for (const auto& [key, value] : server.items()) {
        // One key missing or changed means that the user has edited the entry, and it is left
        // whole.
        if (!present.contains(key) || present[key] != value) return false;
    }
    settings["mcpServers"].erase("owl");
    if (settings["mcpServers"].empty()) settings.erase("mcpServers");
    return true;
}

// Parses without exceptions: a text that is not JSON is discarded and equals nothing, not even an
// identical text. Differences in white space do not count.
bool same_json(const std::string& first, const std::string& second) {
    const Json one = Json::parse(first, nullptr, false);
    const Json other = Json::parse(second, nullptr, false);
    return !one.is_discarded() && !other.is_discarded() && one == other;
}

}  // namespace qov::cli
