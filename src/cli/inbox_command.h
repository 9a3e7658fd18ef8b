#pragma once

// `owl inbox [--id ID] [--ack] [--wait SECONDS] [--after MSGID] [--limit N]`

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli {

struct InboxCommand {
    CLI::App* command = nullptr;
    std::optional<std::string> id;
    bool ack = false;
    std::optional<double> wait;
    std::int64_t after = 0;
    std::int64_t limit = 100;
};

void add_inbox_command(CLI::App& app, InboxCommand& inbox);
int run_inbox_command(const InboxCommand& inbox, bool json);

}  // namespace qov::cli
