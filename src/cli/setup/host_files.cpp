/*
 * Holds what differs between the three hosts as plain lookups: file locations, the words of their
 * `mcp add`, and the advice shown to the user. Nothing here reads or writes a file. The planning
 * code picks the paths with host_files, and when mcp_add_arguments gives nothing it has to write
 * the server entry into the file itself.
 */
#include "cli/setup/host_files.h"

#include <algorithm>

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// The server's entry as a command line, when it is nothing more.
std::optional<std::vector<std::string>> plain_command(const Json& server) {
    // Any further key, such as env, would be lost on a command line, so the entry is refused as a
    // whole.
    for (const auto& [key, value] : server.items()) {
        if (key != "command" && key != "args") return std::nullopt;
    }
    if (!server.contains("command") || !server["command"].is_string()) return std::nullopt;
    std::vector<std::string> line{server["command"].get<std::string>()};
    // A missing "args" counts as an empty list: {"command": "x", "args": ["y"]} gives x y, and
    // without args just x.
    for (const auto& argument : server.value("args", Json::array())) {
        if (!argument.is_string()) return std::nullopt;
        line.push_back(argument.get<std::string>());
    }
    return line;
}

}  // namespace

std::string_view host_title(Host host) {
    switch (host) {
        case Host::claude: return "Claude Code";
        case Host::codex: return "Codex";
        case Host::gemini: return "Gemini CLI";
    }
    // Reached only by a value outside the enum, and gives an empty title.
    return {};
}

// `folder` is the user's in either scope, because it serves to detect the host; only the hooks and
// servers paths follow the scope.
HostFiles host_files(Host host, Scope scope, const SetupPlaces& places) {
    const bool user = scope == Scope::user;
    switch (host) {
        case Host::claude: {
            const fs::path folder = places.user / ".claude";
            // In user scope .claude.json lies beside the .claude folder, not in it.
            return {"claude", folder, (user ? folder : places.project / ".claude") / "settings.json",
                    user ? places.user / ".claude.json" : places.project / ".mcp.json"};
        }
        case Host::codex: {
            const fs::path folder = user ? places.codex_home : places.project / ".codex";
            // The local `folder` depends on the scope, while the detection folder is codex_home in
            // both.
            return {"codex", places.codex_home, folder / "hooks.json", folder / "config.toml"};
        }
        case Host::gemini: {
            const fs::path folder = places.user / ".gemini";
            const fs::path settings = (user ? folder : places.project / ".gemini") / "settings.json";
            // Both paths are equal on purpose: the planner compares them and then makes one edit
            // of the file instead of two that would overwrite each other.
            return {"gemini", folder, settings, settings};
        }
    }
    return {};
}

// Builds the host's own words first and appends the server's command line last.
std::optional<std::vector<std::string>> mcp_add_arguments(Host host, Scope scope, const Json& server) {
    auto line = plain_command(server);
    if (!line) return std::nullopt;
    const std::string scope_word(scope_name(scope));
    std::vector<std::string> arguments;
    switch (host) {
        // The "--" ends the host's options, so that a server argument starting with "-" is passed
        // on as it is.
        case Host::claude: arguments = {"mcp", "add", "--scope", scope_word, "owl", "--"}; break;
        case Host::codex:
            if (scope != Scope::user) return std::nullopt;
            arguments = {"mcp", "add", "owl", "--"};
            break;
        case Host::gemini:
            // Its parser would take an argument that starts with "-" for an
            // option of its own.
            if (std::any_of(line->begin(), line->end(),
                            [](const std::string& word) { return word.starts_with("-"); })) {
                // Gives up on the command, which leaves the entry to be written into the settings
                // file.
                return std::nullopt;
            }
            arguments = {"mcp", "add", "--scope", scope_word, "owl"};
            break;
    }
    // For Codex and the command line x y this gives: mcp add owl -- x y.
    arguments.insert(arguments.end(), line->begin(), line->end());
    return arguments;
}

// Steps come in the order the user takes them. Codex in project scope gets three (trust the
// folder, trust the hooks, restart), while a removal gets the restart alone.
std::vector<std::string> host_steps(Host host, Scope scope, bool remove) {
    const std::string title(host_title(host));
    std::vector<std::string> steps;
    if (!remove && scope == Scope::project) {
        if (host == Host::claude) {
            steps.emplace_back(
                "Claude Code asks, the first time it starts in this folder, whether to use the project's "
                "MCP server \"owl\" (from .mcp.json): approve it (/mcp in Claude Code shows it).");
        }
        if (host == Host::codex) {
            steps.emplace_back("Codex reads .codex/ only in a project you trust: trust this folder when Codex asks.");
        }
        if (host == Host::gemini) {
            steps.emplace_back(
                "Gemini CLI reads .gemini/settings.json only in a folder you trust: trust this folder "
                "when Gemini CLI asks.");
        }
    }
    if (!remove && host == Host::codex) {
        steps.emplace_back(
            "Codex runs a new hook only once you trust it: start codex, open /hooks and trust owl's "
            "hooks (Codex says at start-up when hooks wait for review).");
    }
    steps.push_back("Restart the " + title +
                    " sessions that are running: a session reads its hooks and MCP servers "
                    "when it starts.");
    return steps;
}

}  // namespace qov::cli
