#pragma once

// `owl ring TARGET [BODY] [--from ID] [--timeout SECONDS]`

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace qov::cli {

struct RingCommand {
    CLI::App* command = nullptr;
    std::string target;
    std::optional<std::string> body;
    std::optional<std::string> from;
    double timeout = 30;
};

void add_ring_command(CLI::App& app, RingCommand& ring);
int run_ring_command(const RingCommand& ring, bool json);

}  // namespace qov::cli
