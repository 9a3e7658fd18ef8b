#include "cli/mcp/presence.h"

#include "cli/caller.h"
#include "cli/mcp/server_log.h"
#include "common/layout.h"
#include "owl/listener/listen.h"
#include "platform/process_state.h"
#include "platform/sockets.h"
#include "platform/stop_requests.h"

#include <vector>

namespace qov::cli::mcp {

namespace {

// With no listener the stop signals are still caught and the host still
// watched: the server must end on them as it would with one.
void wait_for_stop(std::optional<std::uint32_t> host) {
    std::vector<bool> readable;
    while (!platform::stop_requested() && !(host && !platform::process_is_running(*host))) {
        static_cast<void>(platform::wait_readable({}, readable, parent_check_interval));
    }
}

}  // namespace

Presence::Presence(std::string id, std::optional<std::uint32_t> host, std::function<void()> ended) {
    if (auto caught = platform::catch_stop_requests(); !caught) {
        log_line(id + " is not kept online: " + caught.error().text());
        return;
    }
    thread_ = std::thread([this, id = std::move(id), host, ended = std::move(ended)] { run(id, host, ended); });
}

void Presence::run(const std::string& id, std::optional<std::uint32_t> host, const std::function<void()>& ended) {
    ListenSettings settings;
    settings.id = id;
    settings.address = platform::SocketAddress{.address = {127, 0, 0, 1}};
    settings.parent_pid = host;
    settings.session_id = listener_session_id();
    ListenerEvents events;
    events.online = [](const ListenOutcome& outcome) { log_line(outcome.owl_id + " is online at " + outcome.address); };
    events.stored = [](std::span<const SpoolMessage>) {};
    events.trouble = [](const std::string& line) { log_line(line); };

    auto layout = Layout::resolve();
    Result<void> listened =
        layout ? listen_owl(*layout, settings, events) : Result<void>(std::unexpected(layout.error()));
    if (!listened) {
        log_line(id + " is not kept online: " + listened.error().text());
        wait_for_stop(host);
    }
    platform::stop_request_handled();
    if (!stopping_) ended();
}

void Presence::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    platform::request_stop();
    thread_.join();
}

}  // namespace qov::cli::mcp
