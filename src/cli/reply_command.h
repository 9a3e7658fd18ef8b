#pragma once

// `owl reply MSGID [BODY] [--id ID]`

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli {

struct ReplyCommand {
    CLI::App* command = nullptr;
    std::int64_t message_id = 0;
    std::optional<std::string> body;
    std::optional<std::string> id;
};

void add_reply_command(CLI::App& app, ReplyCommand& reply);
int run_reply_command(const ReplyCommand& reply, bool json);

}  // namespace qov::cli
