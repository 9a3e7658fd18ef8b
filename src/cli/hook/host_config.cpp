#include "cli/hook/host_config.h"

#include "owl/json_text.h"

#include <array>

namespace qov::cli {

namespace {

constexpr std::array every_event{HookEvent::session_start, HookEvent::prompt, HookEvent::stop, HookEvent::session_end};

std::string hook_command(Host host, HookEvent event, const std::optional<std::string>& id) {
    std::string command = "owl hook " + std::string(hook_event_word(event));
    if (host != Host::claude) command += " --host " + std::string(host_name(host));
    if (id) command += " --id " + *id;
    return command;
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
        // Gemini CLI counts in milliseconds, the others in seconds.
        handler["timeout"] = host == Host::gemini ? 30000 : 30;
        if (host == Host::gemini) handler["name"] = "owl-" + std::string(hook_event_word(event));
        Json group;
        group["hooks"] = Json::array({handler});
        hooks[std::string(host_event_name(host, event))] = Json::array({group});
    }
    return hooks;
}

Json mcp_server(const std::optional<std::string>& id) {
    Json server;
    server["command"] = "owl";
    server["args"] = mcp_arguments(id);
    return server;
}

std::string pretty(const Json& value) { return value.dump(2) + "\n"; }

std::string toml_arguments(const std::optional<std::string>& id) {
    std::string text = "[\"mcp\"";
    if (id) text += ", \"--id\", " + Json(*id).dump();
    return text + "]";
}

}  // namespace

Json host_hooks(Host host, const std::optional<std::string>& id) { return hooks_object(host, id); }

Json host_mcp_server(const std::optional<std::string>& id) { return mcp_server(id); }

std::string host_config(Host host, const std::optional<std::string>& id) {
    Json settings;
    settings["hooks"] = hooks_object(host, id);
    switch (host) {
        case Host::claude: {
            Json mcp;
            mcp["mcpServers"]["owl"] = mcp_server(id);
            return "# .claude/settings.json (or ~/.claude/settings.json): merge in these hooks\n" + pretty(settings) +
                   "# .mcp.json: the MCP server (or run: claude mcp add owl -- owl " +
                   (id ? "mcp --id " + *id : std::string("mcp")) + ")\n" + pretty(mcp);
        }
        case Host::codex:
            return "# ~/.codex/hooks.json (or .codex/hooks.json): merge in these hooks\n" + pretty(settings) +
                   "# ~/.codex/config.toml: turn hooks on and add the MCP server\n"
                   "[features]\ncodex_hooks = true\n\n[mcp_servers.owl]\ncommand = \"owl\"\nargs = " +
                   toml_arguments(id) + "\n";
        case Host::gemini:
            settings["mcpServers"]["owl"] = mcp_server(id);
            return "# .gemini/settings.json (or ~/.gemini/settings.json): merge in the hooks and the MCP server\n" +
                   pretty(settings);
    }
    return {};
}

}  // namespace qov::cli
