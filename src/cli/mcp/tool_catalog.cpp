#include "cli/mcp/tool_catalog.h"

#include "cli/mcp/outcome_schemas.h"
#include "cli/mcp/tool_arguments.h"
#include "cli/mcp/tool_calls.h"
#include "common/layout.h"
#include "owl/host_owl.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qov::cli::mcp {

namespace {

// Hosts put every word of these into their model's context: short.
constexpr std::array<Argument, 0> no_arguments{};

constexpr std::array list_arguments{
    Argument{"online", ArgumentKind::flag, "Only owls that are online"},
    Argument{"live", ArgumentKind::flag, "Only owls in the live state"},
};

constexpr std::array send_arguments{
    Argument{"to", ArgumentKind::text, "Id of the receiving owl", true},
    Argument{"body", ArgumentKind::text, "Message text", true},
};

// A call holds its host's turn while it waits, so waits are capped (inbox 60
// s, ring 120 s); a longer one is refused, as the command line refuses
// numbers out of range, rather than quietly cut short.
constexpr std::array inbox_arguments{
    Argument{"ack", ArgumentKind::flag, "Mark the messages taken once answered"},
    Argument{"wait_seconds", ArgumentKind::seconds, "Wait up to this long when none waits", false, 0, 60},
    Argument{"after", ArgumentKind::whole_number, "Only ids above this one"},
    Argument{"limit", ArgumentKind::whole_number, "At most this many (default 100)", false, 1},
};

constexpr std::array ack_arguments{
    Argument{"ids", ArgumentKind::whole_numbers, "Ids of the messages to mark taken"},
    Argument{"through", ArgumentKind::whole_number, "Every waiting message up to this id"},
    Argument{"all", ArgumentKind::flag, "Every waiting message"},
};

constexpr std::array reply_arguments{
    Argument{"id", ArgumentKind::whole_number, "Id of the message to answer", true},
    Argument{"body", ArgumentKind::text, "Answer text", true},
};

constexpr std::array ring_arguments{
    Argument{"to", ArgumentKind::text, "Id of the owl to ring", true},
    Argument{"body", ArgumentKind::text, "Message text", true},
    Argument{"timeout_seconds", ArgumentKind::seconds, "Wait for the answer (default 30)", false, 0, 120},
};

struct Tool {
    std::string_view name;
    std::string_view description;
    std::span<const Argument> arguments;
    Json (*output_schema)();
    std::optional<ToolAnswer> (*call)(const ToolCall& call);
};

constexpr std::array tools{
    Tool{"whoami", "This session's owl id and whether it is live", no_arguments, whoami_schema, call_whoami},
    Tool{"list", "The owls on this machine, online and offline, with their waiting messages", list_arguments,
         list_schema, call_list},
    Tool{"send", "Send a message to an owl; an offline owl gets it when it reads", send_arguments, send_schema,
         call_send},
    Tool{"inbox", "Messages waiting for this owl, oldest first", inbox_arguments, inbox_schema, call_inbox},
    Tool{"ack", "Mark messages taken: by ids, up to an id, or all", ack_arguments, ack_schema, call_ack},
    Tool{"reply", "Answer a message to its sender and mark it taken", reply_arguments, send_schema, call_reply},
    Tool{"ring", "Send a message to an owl and wait for its answer", ring_arguments, ring_schema, call_ring},
};

}  // namespace

Json tool_list() {
    Json listed = Json::array();
    for (const Tool& tool : tools) {
        listed.push_back(Json{{"name", tool.name},
                              {"description", tool.description},
                              {"inputSchema", input_schema(tool.arguments)},
                              {"outputSchema", tool.output_schema()}});
    }
    return Json{{"tools", std::move(listed)}};
}

namespace {

// The named owl, else the owl of the host's session when one is online now.
ServerOwl acting_owl(const ServerOwl& owl) {
    if (owl.id || !owl.host) return owl;
    ServerOwl acting = owl;
    if (const auto layout = Layout::resolve()) acting.id = owl_of_host(*layout, *owl.host);
    if (!acting.id) acting.problem += " (no owl of this session's host is online)";
    return acting;
}

}  // namespace

void call_tool(const ServerOwl& owl, const Json& params, const Reply& reply) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        reply(ToolAnswer{.invalid_params = true, .text = "tools/call needs the tool's name"});
        return;
    }
    const auto tool = std::ranges::find(tools, name->get<std::string>(), &Tool::name);
    if (tool == tools.end()) {
        reply(ToolAnswer{.invalid_params = true, .text = "unknown tool \"" + name->get<std::string>() + "\""});
        return;
    }
    // Some clients send null for a tool that takes nothing.
    const auto given = params.find("arguments");
    const Json none = Json::object();
    const Json& arguments = given == params.end() || given->is_null() ? none : *given;
    if (auto problem = arguments_problem(tool->arguments, arguments)) {
        reply(ToolAnswer{.invalid_params = true, .text = std::move(*problem)});
        return;
    }
    const ServerOwl acting = acting_owl(owl);
    if (auto answer = tool->call(ToolCall{acting, arguments, reply})) reply(*answer);
}

}  // namespace qov::cli::mcp
