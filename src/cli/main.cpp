// owl: the command-line front end. It parses, calls one command of the table
// and returns its status; every decision stays in the command layer.

#include "cli/command_table.h"
#include "cli/output.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/processes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace qov::cli;
    Context context;
    context.caller = qov::platform::parent_process_id();
    // JSON lines end with "\n" on every platform, and a reader that has gone
    // away is a failed write, reported like any other.
    qov::platform::prepare_console_output();

    CLI::App app{"Find and message the other agent sessions (owls) on this machine.", "owl"};
    app.set_version_flag("--version", std::string("owl ") + QOV_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.add_flag("--json", context.json, "Print the outcome as compact JSON even on a terminal");
    context.program = &app;

    struct Entry {
        CLI::App* command;
        Run run;
        bool usage_error_fails;
    };
    std::vector<Entry> entries;
    for (const Command& command : commands()) {
        CLI::App* subcommand = app.add_subcommand(std::string(command.name), std::string(command.help));
        entries.push_back({subcommand, command.setup(*subcommand), command.usage_error_fails});
    }

    if (argc <= 1) {
        std::cerr << app.help();
        return exit_usage;
    }

    // Arguments are read as Unicode text rather than through a narrow code page.
    auto words = qov::platform::command_line_arguments(argc, argv);
    std::reverse(words.begin(), words.end());
    words.pop_back();  // CLI11 takes the arguments without the program path, last first

    try {
        app.parse(words);
    } catch (const CLI::Success& success) {
        return app.exit(success, std::cout, std::cerr);  // --help and --version
    } catch (const CLI::ParseError& error) {
        for (const Entry& entry : entries) {
            if (entry.command->parsed() && entry.usage_error_fails) return fail(error.what());
        }
        return usage_error(error.what());
    }

    try {
        for (const Entry& entry : entries) {
            if (entry.command->parsed()) return entry.run(context);
        }
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    return usage_error("a command is required");
}
