// owl: the command-line front end. It parses, calls one command and prints
// the outcome; every decision stays in the command layer.

#include "cli/bridge_command.h"
#include "cli/listen_command.h"
#include "cli/owl_side_commands.h"
#include "cli/terminal_view.h"
#include "common/home.h"
#include "common/layout.h"
#include "owl/bridge/remote_owls.h"
#include "owl/doctor.h"
#include "owl/list.h"
#include "owl/send.h"
#include "owl/stop.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

constexpr const char* usage_hint = "Run 'owl --help' for usage.";

struct Arguments {
    bool json = false;
    std::string target;
    std::optional<std::string> body;
    std::optional<std::string> from;
    bool online = false;
    bool live = false;
    bool psyches = false;
    bool remote = false;
    std::optional<std::string> stop_id;
    bool stop_all = false;
    bool repair = false;
};

int report_error(const std::string& text) {
    std::cerr << "error: " << text << "\n";
    return status_failed;
}

// Prints an outcome: compact JSON for scripts, a readable view for a person.
template <typename Outcome>
int print_outcome(const Outcome& outcome, const Arguments& arguments) {
    const bool terminal = qov::platform::standard_output_is_terminal();
    errno = 0;
    if (arguments.json || !terminal) {
        auto json = qov::to_json(outcome);
        if (!json) return report_error(json.error());
        std::cout << *json << "\n";
    } else {
        const auto no_colour = qov::platform::environment_variable("NO_COLOR");
        std::cout << qov::cli::render(outcome, {.colour = !(no_colour && !no_colour->empty())});
    }
    std::cout.flush();
    if (std::cout) return status_ok;
    // The command's effect has happened (a message stored, an owl stopped);
    // saying so keeps a script from taking the silence for a failed command.
    const int cause = errno;
    return report_error(std::string("cannot write the outcome: ") +
                        (cause != 0 ? std::generic_category().message(cause) : "standard output refused it"));
}

template <typename Outcome>
int finish(const qov::Result<Outcome>& result, const Arguments& arguments) {
    if (!result) return report_error(result.error().text());
    return print_outcome(*result, arguments);
}

// Resolves the home once for the command and runs it on that layout.
template <typename Command>
int run_with_layout(const Command& command, const Arguments& arguments) {
    const auto layout = qov::Layout::resolve();
    if (!layout) return report_error(layout.error().text());
    return finish(command(*layout), arguments);
}

int run_send(const Arguments& arguments) {
    std::string body;
    if (!arguments.body || *arguments.body == "-") {
        auto input = qov::platform::read_standard_input();
        if (!input)
            return report_error(input.error().with_context("cannot read the message from standard input").text());
        body = std::move(*input);
    } else {
        body = *arguments.body;
    }
    if (!qov::is_valid_utf8(body)) return report_error("the message is not valid UTF-8 text");
    if (!qov::is_valid_utf8(arguments.target)) return report_error("the target is not valid UTF-8 text");

    std::string from;
    if (arguments.from) {
        from = *arguments.from;
        if (!qov::is_valid_utf8(from)) return report_error("the sender id is not valid UTF-8 text");
    } else {
        // Set but not Unicode is not the same as unset: sending as nobody
        // would hide the sender the user meant.
        auto owl = qov::platform::environment_text("OWL");
        if (!owl) return report_error("the sender id (OWL) is not valid UTF-8 text");
        if (auto& text = *owl) from = std::move(*text);
    }

    // A target that names no perch is answered without the home.
    if (!qov::is_owl_id(arguments.target)) {
        return print_outcome(qov::SendOutcome{arguments.target, qov::SendStatus::NoPerch, false}, arguments);
    }
    return run_with_layout(
        [&](const qov::Layout& layout) { return qov::send_result(layout, arguments.target, from, body); }, arguments);
}

int run_list(const Arguments& arguments) {
    if (arguments.remote) {
        return run_with_layout(
            [&](const qov::Layout& layout) -> qov::Result<qov::RemoteListOutcome> {
                auto here = qov::list_result(layout, arguments.online, arguments.live, arguments.psyches);
                if (!here) return std::unexpected(here.error());
                auto remote = qov::remote_owls(layout, arguments.online);
                if (!remote) return std::unexpected(remote.error());
                return qov::RemoteListOutcome{std::move(*here), std::move(*remote)};
            },
            arguments);
    }
    return run_with_layout(
        [&](const qov::Layout& layout) {
            return qov::list_result(layout, arguments.online, arguments.live, arguments.psyches);
        },
        arguments);
}

int run_stop(const Arguments& arguments) {
    std::optional<std::string_view> id;
    if (arguments.stop_id) id = *arguments.stop_id;
    // The request's own errors touch nothing, not even the home.
    if (auto refused = qov::check_stop_request(id, arguments.stop_all); !refused) {
        return report_error(refused.error().text());
    }
    return run_with_layout([&](const qov::Layout& layout) { return qov::stop_result(layout, id, arguments.stop_all); },
                           arguments);
}

int run_doctor(const Arguments& arguments) {
    // The home alone: the layout check must see it before the owlery and the
    // status directory are created by the checks that need them.
    auto home = qov::Layout::resolve_home();
    if (!home) return report_error(home.error().text());
    return finish(qov::doctor_result(qov::Layout(std::move(*home)), arguments.repair), arguments);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t caller = qov::platform::parent_process_id();
    CLI::App app{"Find and message the other agent sessions (owls) on this machine.", "owl"};
    app.set_version_flag("--version", std::string("owl ") + QOV_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough();

    Arguments arguments;
    app.add_flag("--json", arguments.json, "Print the outcome as compact JSON even on a terminal");

    auto* send = app.add_subcommand("send", "Send a message to an owl (over TCP when it listens, else to its spool)");
    send->add_option("TARGET", arguments.target, "Id of the receiving owl")->required();
    send->add_option("BODY", arguments.body, "Message text; omitted or \"-\" reads standard input");
    send->add_option("--from", arguments.from, "Sender id (default: $OWL, else empty)");

    auto* list = app.add_subcommand("list", "List the owls that have a perch");
    list->add_flag("--online", arguments.online, "Only owls that are online");
    list->add_flag("--live", arguments.live, "Only owls in the live state");
    list->add_flag("--psyches", arguments.psyches, "Include psyche owls");
    list->add_flag("--remote", arguments.remote, "Also the owls of other machines known to this home's bridge");

    auto* stop = app.add_subcommand("stop", "Stop one owl, or every owl with --all");
    stop->add_option("ID", arguments.stop_id, "Id of the owl to stop");
    stop->add_flag("--all", arguments.stop_all, "Stop every owl");

    auto* doctor = app.add_subcommand("doctor", "Diagnose this installation");
    doctor->add_flag("--repair", arguments.repair, "Also remove what is found stale");

    qov::cli::ListenArguments listen_arguments;
    listen_arguments.caller = caller;
    auto* listen = qov::cli::add_listen_command(app, listen_arguments);
    qov::cli::BridgeArguments bridge_arguments;
    auto* bridge = qov::cli::add_bridge_command(app, bridge_arguments);
    qov::cli::OwlSideCommands owl_side;
    qov::cli::add_owl_side_commands(app, owl_side);

    auto* help = app.add_subcommand("help", "Print this usage");

    if (argc <= 1) {
        std::cerr << app.help();
        return status_usage;
    }

    // JSON lines end with "\n" on every platform, and arguments are read as
    // Unicode text rather than through a narrow code page.
    qov::platform::prepare_console_output();
    auto words = qov::platform::command_line_arguments(argc, argv);
    std::reverse(words.begin(), words.end());
    words.pop_back();  // CLI11 takes the arguments without the program path, last first

    try {
        app.parse(words);
    } catch (const CLI::Success& success) {
        return app.exit(success, std::cout, std::cerr);  // --help and --version
    } catch (const CLI::ParseError& error) {
        std::cerr << "error: " << error.what() << "\n" << usage_hint << "\n";
        return status_usage;
    }

    try {
        if (help->parsed()) {
            // app.help() would describe the parsed `help` subcommand itself.
            std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            return status_ok;
        }
        if (send->parsed()) return run_send(arguments);
        if (list->parsed()) return run_list(arguments);
        if (stop->parsed()) return run_stop(arguments);
        if (doctor->parsed()) return run_doctor(arguments);
        if (listen->parsed()) return qov::cli::run_listen_command(listen_arguments, arguments.json);
        if (bridge->parsed()) return qov::cli::run_bridge_command(bridge_arguments);
        if (auto status = qov::cli::run_owl_side_command(owl_side, arguments.json)) return *status;
    } catch (const std::exception& failure) {
        return report_error(failure.what());
    }

    std::cerr << "error: a command is required\n" << usage_hint << "\n";
    return status_usage;
}
