#pragma once

// `owl ack MSGID... [--id ID]`, `owl ack --through MSGID`, `owl ack --all`

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qov::cli {

struct AckCommand {
    CLI::App* command = nullptr;
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> through;
    bool all = false;
    std::optional<std::string> id;
};

void add_ack_command(CLI::App& app, AckCommand& ack);
int run_ack_command(const AckCommand& ack, bool json);

}  // namespace qov::cli
