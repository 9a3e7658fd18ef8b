#include "cli/bridge_command.h"

#include "owl/bridge/bridge.h"
#include "owl/bridge/remote_address.h"
#include "owl/bridge/server_url.h"
#include "platform/platform.h"

#include <iostream>

namespace qov::cli {

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;

int report_error(const std::string& text) {
    std::cerr << "error: " << text << "\n";
    std::cerr.flush();
    return status_failed;
}

void print_line(std::ostream& stream, const std::string& line) {
    stream << line << "\n";
    stream.flush();
}

}  // namespace

CLI::App* add_bridge_command(CLI::App& app, BridgeArguments& arguments) {
    auto* bridge = app.add_subcommand(
        "bridge", "Carry messages between this machine's owls and other machines' (ID@MACHINE) through a NATS server");
    bridge->add_option("--server", arguments.server, "NATS server URL, or several separated by commas")->required();
    bridge->add_option("--name", arguments.name, "This machine's name (default: the host name)")
        ->check(CLI::Validator(
            [](const std::string& name) {
                return is_machine_name(name) ? std::string()
                                             : "\"" + name + "\" is not a machine name (letters, digits, - and _)";
            },
            "MACHINE"));
    auto* creds = bridge->add_option("--creds", arguments.creds, "NATS credentials file")->check(CLI::ExistingFile);
    auto* user = bridge->add_option("--user", arguments.user, "NATS user name");
    auto* password = bridge->add_option("--password", arguments.password, "NATS password");
    auto* token = bridge->add_option("--token", arguments.token, "NATS token");
    user->needs(password);
    password->needs(user);
    creds->excludes(user)->excludes(token);
    token->excludes(user);
    bridge->add_option("--tls-ca", arguments.tls_ca, "CA certificates to trust for a TLS server")
        ->check(CLI::ExistingFile);
    bridge->add_flag("--insecure", arguments.insecure, "Allow a server off this machine without credentials or TLS");
    bridge->add_option("--replicas", arguments.replicas, "Copies the server cluster keeps of each message (default 1)")
        ->check(CLI::Range(1, 5));
    bridge->add_option("--presence-ttl-ms", arguments.presence_ttl_ms)->group("")->check(CLI::Range(300u, 3600000u));
    bridge->add_option("--ack-wait-ms", arguments.ack_wait_ms)->group("")->check(CLI::Range(100u, 3600000u));
    return bridge;
}

int run_bridge_command(const BridgeArguments& arguments) {
    const ServerAccess access{!arguments.creds.empty() || !arguments.user.empty() || !arguments.token.empty(),
                              !arguments.tls_ca.empty(), arguments.insecure};
    if (auto checked = check_server_access(arguments.server, access); !checked)
        return report_error(checked.error().text());

    LinkSettings settings;
    settings.servers = arguments.server;
    settings.machine = arguments.name.empty() ? machine_name_from_host(platform::host_name()) : arguments.name;
    settings.creds_file = arguments.creds;
    settings.user = arguments.user;
    settings.password = arguments.password;
    settings.token = arguments.token;
    settings.tls_ca_file = arguments.tls_ca;
    settings.replicas = arguments.replicas;
    if (arguments.presence_ttl_ms) settings.presence_ttl = std::chrono::milliseconds(*arguments.presence_ttl_ms);
    if (arguments.ack_wait_ms) settings.ack_wait = std::chrono::milliseconds(*arguments.ack_wait_ms);

    if (!bridge_is_built()) return report_error("owl bridge is not part of this build");
    if (auto caught = platform::catch_stop_requests()) {
        return report_error(Error::io("cannot catch stop requests", caught).text());
    }
    auto layout = Layout::resolve();
    if (!layout) return report_error(layout.error().text());
    BridgeEvents events;
    events.online = [](const std::string& line) { print_line(std::cout, line); };
    events.forwarded = [](const std::string& line) { print_line(std::cout, line); };
    events.trouble = [](const std::string& line) { print_line(std::cerr, line); };
    auto ran = run_bridge(*layout, settings, events);
    platform::stop_request_handled();
    if (!ran) return report_error(ran.error().text());
    return status_ok;
}

}  // namespace qov::cli
