#include "cli/mcp/json_rpc.h"

#include "cli/input_limits.h"

namespace qov::cli::mcp {

namespace {

Incoming refuse(const Json& id, int code, std::string_view text) {
    Incoming incoming;
    incoming.kind = Incoming::Kind::refused;
    incoming.refusal = error_message(id, code, text);
    return incoming;
}

// MCP narrows JSON-RPC's ids to strings and integers: a null id could not be
// told from the id of a parse error, and a fractional one may not survive a
// client's own number type.
bool is_usable_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

Incoming read_message(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    if (auto problem = json_depth_problem(line))
        return refuse(nullptr, invalid_request, "invalid request: " + *problem);
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return refuse(nullptr, parse_error, "parse error: the line is not JSON");
    if (message.is_array()) return refuse(nullptr, invalid_request, "invalid request: batches are not supported");
    if (!message.is_object()) return refuse(nullptr, invalid_request, "invalid request: not a JSON-RPC object");

    const auto id = message.find("id");
    const bool has_id = id != message.end();
    if (has_id && !is_usable_id(*id)) {
        return refuse(nullptr, invalid_request, "invalid request: the id must be a string or an integer");
    }
    const Json answer_id = has_id ? *id : Json(nullptr);
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0") {
        return refuse(answer_id, invalid_request, "invalid request: \"jsonrpc\" must be \"2.0\"");
    }
    const auto method = message.find("method");
    if (method == message.end()) {
        // A response to a request of ours; this server sends none, so there
        // is nothing to match it with.
        if (has_id && (message.contains("result") || message.contains("error"))) return {};
        return refuse(answer_id, invalid_request, "invalid request: no method");
    }
    if (!method->is_string()) return refuse(answer_id, invalid_request, "invalid request: the method must be text");
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object()) {
        return refuse(answer_id, invalid_request, "invalid request: params must be an object");
    }

    Incoming incoming;
    incoming.kind = has_id ? Incoming::Kind::request : Incoming::Kind::notification;
    incoming.id = answer_id;
    incoming.method = method->get<std::string>();
    incoming.params = params != message.end() ? std::move(*params) : Json::object();
    return incoming;
}

Json result_message(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Json& id, int code, std::string_view text) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", text}}}};
}

std::string message_line(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qov::cli::mcp
