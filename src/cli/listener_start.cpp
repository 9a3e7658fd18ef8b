#include "cli/listener_start.h"

#include "cli/caller.h"
#include "cli/output.h"
#include "common/layout.h"
#include "owl/listener/listen.h"
#include "platform/detach.h"
#include "platform/sockets.h"
#include "platform/stop_requests.h"

#include <memory>
#include <string>
#include <vector>

namespace qov::cli {

namespace {

std::vector<std::string> restart_arguments(const ListenArguments& arguments, const ListenSettings& settings) {
    std::vector<std::string> words{
        "listen",    arguments.id,      "--parent",    std::to_string(settings.parent_pid.value_or(0)),
        "--address", arguments.address, "--max-frame", std::to_string(arguments.max_frame)};
    if (arguments.progress_limit_ms) {
        words.emplace_back("--progress-limit-ms");
        words.push_back(std::to_string(*arguments.progress_limit_ms));
    }
    return words;
}

}  // namespace

ListenSettings settings_from(const ListenArguments& arguments) {
    ListenSettings settings;
    settings.id = arguments.id;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the option's check has parsed it already
    settings.address = *platform::parse_socket_address(arguments.address);
    settings.max_frame = arguments.max_frame;
    if (arguments.parent) {
        if (*arguments.parent != 0) settings.parent_pid = *arguments.parent;
    } else if (!caller_has_ended(arguments.caller)) {
        settings.parent_pid = arguments.caller;
    }
    settings.session_id = listener_session_id();
    if (arguments.progress_limit_ms) {
        settings.progress_limit = std::chrono::milliseconds(*arguments.progress_limit_ms);
        settings.frame_limit = settings.progress_limit;
    }
    return settings;
}

int serve(const ListenSettings& settings, const ListenerEvents& events,
          const std::function<int(const Error&)>& failed) {
    if (auto caught = platform::catch_stop_requests(); !caught) return failed(caught.error());
    auto layout = Layout::resolve();
    if (!layout) return failed(layout.error());
    auto listened = listen_owl(*layout, settings, events);
    platform::stop_request_handled();
    if (!listened) return failed(listened.error());
    return exit_ok;
}

int serve_in_background(const ListenSettings& settings, platform::StartReport report) {
    auto channel = std::make_shared<platform::StartReport>(std::move(report));
    ListenerEvents events;
    events.online = [channel](const ListenOutcome& outcome) {
        platform::report_start(*channel, true, to_json(outcome).value_or(std::string()));
    };
    events.stored = [](std::span<const SpoolMessage>) {};
    events.trouble = [](const std::string&) {};
    return serve(settings, events, [channel](const Error& error) {
        platform::report_start(*channel, false, error.text());
        return exit_failed;
    });
}

Result<BackgroundStart> start_in_background(const ListenArguments& arguments) {
    const ListenSettings settings = settings_from(arguments);
    auto detached = platform::detach(restart_arguments(arguments, settings), report_option);
    if (!detached) return std::unexpected(std::move(detached.error()));
    BackgroundStart start;
    if (detached->background) {
        start.background_status = serve_in_background(settings, std::move(detached->report));
        return start;
    }
    start.started = detached->started;
    start.message = std::move(detached->message);
    return start;
}

}  // namespace qov::cli
