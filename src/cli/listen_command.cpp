// `owl listen ID [--detach] [--parent PID] [--address ADDR] [--max-frame BYTES]`:
// running it in the foreground or in the background.

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/listener_start.h"
#include "cli/number_options.h"
#include "cli/output.h"
#include "owl/message_frame.h"
#include "platform/detach.h"
#include "platform/sockets.h"

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::cli {

namespace {

// A line the listener reports as it goes. Its failure ends nothing: the
// messages are in the spool whether or not anyone reads these lines.
void print_line(const std::string& text) { static_cast<void>(write_out(text)); }

std::string json_line(const JsonResult& json) { return json.value_or(std::string()) + "\n"; }

// On a terminal a person reads the lines; elsewhere a program does.
ListenerEvents foreground_events(bool json) {
    const bool readable = readable_output(json);
    ListenerEvents events;
    events.online = [readable](const ListenOutcome& outcome) {
        print_line(readable ? render(outcome, Style{}) : json_line(to_json(outcome)));
    };
    // One write for the whole commit: a line each costs a system call per
    // message, which at full speed is a good part of the listener's work.
    events.stored = [readable](std::span<const SpoolMessage> messages) {
        std::string lines;
        for (const auto& message : messages) lines += readable ? render(message, Style{}) : json_line(to_json(message));
        print_line(lines);
    };
    events.trouble = [](const std::string& line) {
        std::cerr << line << "\n";
        std::cerr.flush();
    };
    return events;
}

int run(const ListenArguments& arguments, bool json) {
    const ListenSettings settings = settings_from(arguments);
    if (!arguments.parent && !settings.parent_pid) {
        std::cerr << "owl listen: the caller has already ended; running untied (tie a background listener with "
                     "--detach or --parent PID)\n";
        std::cerr.flush();
    }
    if (!arguments.report_to.empty()) {
        auto report = platform::start_report_from_text(arguments.report_to);
        if (!report) return fail("the report channel \"" + arguments.report_to + "\" is not usable");
        return serve_in_background(settings, std::move(*report));
    }
    if (!arguments.detach) {
        return serve(settings, foreground_events(json), [](const Error& error) { return fail(error.text()); });
    }
    auto started = start_in_background(arguments);
    if (!started) return fail("cannot start the background listener: " + started.error().cause().message());
    if (const auto status = started->background_status) return *status;
    if (!started->started) return fail(started->message);
    if (auto written = write_out(started->message + "\n"); !written) return fail(written.error().text());
    return exit_ok;
}

}  // namespace

Run setup_listen(CLI::App& listen) {
    auto options = std::make_shared<ListenArguments>();
    ListenArguments& arguments = *options;
    listen.add_option("ID", arguments.id, "Id of the owl to be")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& id) {
                // CLI11 names the option before the text.
                return owl_id_problem(id, "the id").value_or(std::string());
            },
            "ID"));
    listen.add_flag("--detach", arguments.detach,
                    "Go on in the background once online; print the line and return at once");
    listen
        .add_option("--parent", arguments.parent,
                    "End when this process ends (default: the process that ran owl listen; 0: never)")
        ->check(whole_number(0, 4294967295u));
    listen.add_option("--address", arguments.address, "Address to listen on (default 127.0.0.1:0, any free port)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return platform::parse_socket_address(text)
                           ? std::string()
                           : "\"" + text + "\" is not an address like 127.0.0.1:0 or [::1]:0";
            },
            "ADDR"));
    listen.add_option("--max-frame", arguments.max_frame, "Longest frame text accepted, in bytes (default 16 MiB)")
        ->check(whole_number(1, max_frame_limit));
    listen.add_option(std::string(report_option), arguments.report_to)->group("");
    listen.add_option("--progress-limit-ms", arguments.progress_limit_ms)
        ->group("")
        ->check(whole_number(1, 4294967295u));
    return [options](const Context& context) {
        options->caller = context.caller;
        return run(*options, context.json);
    };
}

}  // namespace qov::cli
