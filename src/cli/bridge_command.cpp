// `owl bridge --server URL [--name MACHINE] [--creds FILE | --user U --password P
// | --token T] [--tls-ca FILE] [--insecure] [--replicas N]`: running it in the
// foreground.

#include "cli/command.h"
#include "cli/number_options.h"
#include "cli/output.h"
#include "owl/bridge/bridge.h"
#include "owl/bridge/remote_address.h"
#include "owl/bridge/server_url.h"
#include "platform/environment.h"
#include "platform/stop_requests.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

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

void print_line(std::ostream& stream, const std::string& line) {
    stream << line << "\n";
    stream.flush();
}

int run(const BridgeArguments& arguments) {
    const ServerAccess access{!arguments.creds.empty() || !arguments.user.empty() || !arguments.token.empty(),
                              !arguments.tls_ca.empty(), arguments.insecure};
    if (auto checked = check_server_access(arguments.server, access); !checked) return fail(checked.error().text());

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

    if (!bridge_is_built()) return fail("owl bridge is not part of this build");
    if (auto caught = platform::catch_stop_requests(); !caught) return fail(caught.error().text());
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    BridgeEvents events;
    events.online = [](const std::string& line) { print_line(std::cout, line); };
    events.forwarded = [](const std::string& line) { print_line(std::cout, line); };
    events.trouble = [](const std::string& line) { print_line(std::cerr, line); };
    auto ran = run_bridge(*layout, settings, events);
    platform::stop_request_handled();
    if (!ran) return fail(ran.error().text());
    return exit_ok;
}

}  // namespace

Run setup_bridge(CLI::App& command) {
    auto options = std::make_shared<BridgeArguments>();
    BridgeArguments& arguments = *options;
    CLI::App* bridge = &command;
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
        ->check(whole_number(1, 5));
    bridge->add_option("--presence-ttl-ms", arguments.presence_ttl_ms)->group("")->check(whole_number(300, 3600000));
    bridge->add_option("--ack-wait-ms", arguments.ack_wait_ms)->group("")->check(whole_number(100, 3600000));
    return [options](const Context&) { return run(*options); };
}

}  // namespace qov::cli
