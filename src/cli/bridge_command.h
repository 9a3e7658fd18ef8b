#pragma once

// `owl bridge --server URL [--name MACHINE] [--creds FILE | --user U --password P
// | --token T] [--tls-ca FILE] [--insecure] [--replicas N]`: its options, and
// running it in the foreground.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli {

struct BridgeArguments {
    std::string server;
    std::string name;
    std::string creds;
    std::string user;
    std::string password;
    std::string token;
    std::string tls_ca;
    bool insecure = false;
    int replicas = 1;
    // Hidden, for tests: how long presence lives unrefreshed, and how long the
    // server waits for an acknowledgement, in milliseconds.
    std::optional<std::uint32_t> presence_ttl_ms;
    std::optional<std::uint32_t> ack_wait_ms;
};

CLI::App* add_bridge_command(CLI::App& app, BridgeArguments& arguments);

// The exit status: 0 once a bridge that came online has ended, 1 with
// "error: ..." when it could not start.
int run_bridge_command(const BridgeArguments& arguments);

}  // namespace qov::cli
