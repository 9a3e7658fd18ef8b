#pragma once

// JSON-RPC 2.0 as MCP carries it over standard input and output: one message
// per line. A line is read into a request, a notification, something to
// leave unanswered, or the error that answers it; answers are written back
// as single lines.

#include "owl/json_text.h"

#include <string>
#include <string_view>

namespace qov::cli::mcp {

inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
// The implementation-defined server error: here, too many calls under way.
inline constexpr int server_busy = -32000;

struct Incoming {
    enum class Kind {
        request,       // answer it
        notification,  // no id: never answered
        ignored,       // a response from the client, or a blank line
        refused,       // `refusal` is the error message that answers it
    };
    Kind kind = Kind::ignored;
    Json id;  // a string or an integer for a request
    std::string method;
    Json params;  // an object; empty when the message had none
    Json refusal;
};

// A line longer than most_input_bytes never gets here (see
// read_bounded_line); one that nests deeper than most_json_depth is refused
// before it is parsed.
Incoming read_message(std::string_view line);

Json result_message(const Json& id, Json result);
Json error_message(const Json& id, int code, std::string_view text);

// The message as one line of compact JSON and a line feed. Text that is not
// valid UTF-8 (an error naming a file) is written with U+FFFD in its place
// rather than failing the answer.
std::string message_line(const Json& message);

}  // namespace qov::cli::mcp
