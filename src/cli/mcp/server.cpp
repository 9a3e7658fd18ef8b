#include "cli/mcp/server.h"

#include "cli/input_limits.h"
#include "cli/mcp/call_threads.h"
#include "cli/mcp/handshake.h"
#include "cli/mcp/json_rpc.h"
#include "cli/mcp/presence.h"
#include "cli/mcp/protocol_output.h"
#include "cli/mcp/tool_catalog.h"
#include "cli/output.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace qov::cli::mcp {

namespace {

// Each call under way holds a thread (and a wait holds it long); past this
// many the server answers at once instead of starting another.
constexpr std::size_t most_calls_in_flight = 64;

Json tool_answer_message(const Json& id, const ToolAnswer& answer) {
    if (answer.invalid_params) return error_message(id, invalid_params, answer.text);
    Json result{{"content", Json::array({Json{{"type", "text"}, {"text", answer.text}}})}};
    // A failed command has its "error: ..." text alone.
    if (!answer.is_error) result["structuredContent"] = Json::parse(answer.text);
    result["isError"] = answer.is_error;
    return result_message(id, std::move(result));
}

class Server {
public:
    explicit Server(const ServerSettings& settings) : owl_(settings.owl) {}

    // Answers what the line asks; a tool call is answered on a thread of its own.
    void take(std::string line) {
        calls_.join_finished();
        Incoming incoming = read_message(line);
        // The parsed message holds what the line held: one copy at a time.
        std::string().swap(line);
        switch (incoming.kind) {
            case Incoming::Kind::refused: output_.write(incoming.refusal); return;
            case Incoming::Kind::notification:  // initialized, cancelled: nothing to answer
            case Incoming::Kind::ignored: return;
            case Incoming::Kind::request: answer(std::move(incoming)); return;
        }
    }

    void refuse_long_line() {
        output_.write(error_message(
            nullptr, invalid_request,
            "invalid request: the line is longer than " + std::to_string(most_input_bytes >> 20) + " MiB"));
    }

    void finish_calls() { calls_.join_all(); }

    // The server ends at once, for a stop signal or the host's end; calls
    // under way are left unanswered, and no answer is cut short.
    [[noreturn]] void end_now() {
        output_.close();
        std::_Exit(exit_ok);
    }

private:
    void answer(Incoming request) {
        const Json& id = request.id;
        if (request.method == "tools/call") {
            start_call(id, std::move(request.params));
        } else if (request.method == "initialize") {
            auto result = initialize_result(request.params, owl_);
            output_.write(result ? result_message(id, std::move(*result))
                                 : error_message(id, invalid_params, "initialize needs a protocolVersion"));
        } else if (request.method == "ping") {
            output_.write(result_message(id, Json::object()));
        } else if (request.method == "tools/list") {
            output_.write(result_message(id, tool_list()));
        } else {
            output_.write(error_message(id, method_not_found, "method not found: " + request.method));
        }
    }

    // A fault in one call (a thread that cannot be had, an exception from
    // below) is that call's internal error, never the end of the server.
    void start_call(const Json& id, Json params) {
        if (calls_.running() >= most_calls_in_flight) {
            output_.write(error_message(id, server_busy,
                                        "server busy: " + std::to_string(most_calls_in_flight) +
                                            " tool calls are under way; call again once one has answered"));
            return;
        }
        try {
            calls_.start([this, id, params = std::move(params)] {
                try {
                    call_tool(owl_, params, [this, &id](const ToolAnswer& answer) {
                        return output_.write(tool_answer_message(id, answer));
                    });
                } catch (const std::exception& failure) {
                    output_.write(error_message(id, internal_error, failure.what()));
                }
            });
        } catch (const std::exception& failure) {
            output_.write(error_message(id, internal_error, std::string("cannot start the call: ") + failure.what()));
        }
    }

    const ServerOwl owl_;
    ProtocolOutput output_;
    CallThreads calls_;
};

}  // namespace

int serve(const ServerSettings& settings) {
    if (settings.listen && !settings.owl.id) return usage_error("--listen needs an owl: " + settings.owl.problem);
    Server server(settings);
    std::optional<Presence> presence;
    if (settings.listen) presence.emplace(*settings.owl.id, settings.host, [&server] { server.end_now(); });

    // Reading would flush standard output first, from this thread, while
    // the calls' threads write their answers to it.
    std::cin.tie(nullptr);
    std::string line;
    for (;;) {
        const LineRead read = read_bounded_line(std::cin, line);
        if (read == LineRead::end) break;
        if (read == LineRead::too_long) {
            server.refuse_long_line();
        } else {
            server.take(std::move(line));
        }
    }
    // The answers still owed go out first; the owl stays online meanwhile,
    // so that a stop signal still ends the server through the listener.
    server.finish_calls();
    if (presence) presence->stop();
    return exit_ok;
}

}  // namespace qov::cli::mcp
