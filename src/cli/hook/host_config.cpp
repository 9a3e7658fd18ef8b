#include "cli/hook/host_config.h"

#include "cli/hook/shell_word.h"
#include "common/home.h"
#include "owl/json_text.h"

#include <array>

namespace qov::cli {

namespace {

constexpr std::array every_event{HookEvent::session_start, HookEvent::prompt, HookEvent::stop, HookEvent::session_end};

// The variables a host must hand owl besides those of the home: the owl's
// id, and the host process when a wrapper hides it.
constexpr std::array<std::string_view, 2> owl_variables{"OWL", "OWL_HOST_PID"};

// Hosts run each command with `sh -c` (or their shell on Windows): the id is
// one quoted word.
std::string hook_command(Host host, HookEvent event, const std::optional<std::string>& id) {
    std::string command = "owl hook " + std::string(hook_event_word(event));
    if (host != Host::claude) command += " --host " + std::string(host_name(host));
    if (id) command += " --id " + shell_word(*id);
    return command;
}

// Seconds, except Gemini CLI's milliseconds. Codex cuts a SessionEnd hook
// short at 3 seconds and warns of a longer timeout on every start.
int hook_timeout(Host host, HookEvent event) {
    if (host == Host::gemini) return 30000;
    if (host == Host::codex && event == HookEvent::session_end) return 3;
    return 30;
}

Json mcp_arguments(const std::optional<std::string>& id) {
    Json arguments = Json::array({"mcp"});
    if (id) {
        arguments.push_back("--id");
        arguments.push_back(*id);
    }
    return arguments;
}

Json hooks_object(Host host, const std::optional<std::string>& id) {
    Json hooks = Json::object();
    for (const HookEvent event : every_event) {
        Json handler;
        handler["type"] = "command";
        handler["command"] = hook_command(host, event, id);
        handler["timeout"] = hook_timeout(host, event);
        if (host == Host::gemini) handler["name"] = "owl-" + std::string(hook_event_word(event));
        Json group;
        group["hooks"] = Json::array({handler});
        hooks[std::string(host_event_name(host, event))] = Json::array({group});
    }
    return hooks;
}

// Codex hands its MCP servers only a short list of environment variables:
// without the ones owl reads for its home, `owl mcp` there would use another
// home than the hooks.
Json codex_environment_names() {
    Json names = Json::array();
    for (const std::string_view name : home_variables) names.push_back(name);
    for (const std::string_view name : owl_variables) names.push_back(name);
    return names;
}

Json mcp_server(Host host, const std::optional<std::string>& id) {
    Json server;
    server["command"] = "owl";
    server["args"] = mcp_arguments(id);
    if (host == Host::codex) server["env_vars"] = codex_environment_names();
    return server;
}

std::string pretty(const Json& value) { return value.dump(2) + "\n"; }

// A JSON string is a TOML basic string too, once DEL (which TOML forbids
// bare and an id may not hold) is ruled out.
std::string toml_list(const Json& items) { return items.dump(); }

std::string codex_config(const Json& settings, const std::optional<std::string>& id) {
    return "# ~/.codex/hooks.json (or .codex/hooks.json): merge in these hooks, then trust them in Codex (/hooks)\n" +
           pretty(settings) +
           "# ~/.codex/config.toml: keep hooks on, and add the MCP server with the variables owl reads\n"
           "[features]\nhooks = true\n\n[mcp_servers.owl]\ncommand = \"owl\"\nargs = " +
           toml_list(mcp_arguments(id)) + "\nenv_vars = " + toml_list(codex_environment_names()) + "\n";
}

}  // namespace

Json host_hooks(Host host, const std::optional<std::string>& id) { return hooks_object(host, id); }

Json host_mcp_server(Host host, const std::optional<std::string>& id) { return mcp_server(host, id); }

std::string host_config(Host host, const std::optional<std::string>& id) {
    Json settings;
    settings["hooks"] = hooks_object(host, id);
    switch (host) {
        case Host::claude: {
            Json mcp;
            mcp["mcpServers"]["owl"] = mcp_server(host, id);
            return "# .claude/settings.json (or ~/.claude/settings.json): merge in these hooks\n" + pretty(settings) +
                   "# .mcp.json: the MCP server (or run: claude mcp add owl -- owl " +
                   (id ? "mcp --id " + shell_word(*id) : std::string("mcp")) + ")\n" + pretty(mcp);
        }
        case Host::codex: return codex_config(settings, id);
        case Host::gemini:
            settings["mcpServers"]["owl"] = mcp_server(host, id);
            return "# .gemini/settings.json (or ~/.gemini/settings.json): merge in the hooks and the MCP server\n" +
                   pretty(settings);
    }
    return {};
}

}  // namespace qov::cli
