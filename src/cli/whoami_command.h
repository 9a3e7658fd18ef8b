#pragma once

// `owl whoami`

#include <CLI/CLI.hpp>

namespace qov::cli {

struct WhoamiCommand {
    CLI::App* command = nullptr;
};

void add_whoami_command(CLI::App& app, WhoamiCommand& whoami);
int run_whoami_command(const WhoamiCommand& whoami, bool json);

}  // namespace qov::cli
