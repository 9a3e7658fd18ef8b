// `owl watch [--id ID ...] [--last N] [--full]`: the home as it changes.

#include "cli/command.h"
#include "cli/number_options.h"
#include "cli/output.h"
#include "cli/watch_views.h"
#include "owl/watch/home_watch.h"
#include "owl/watch/watch_event_json.h"
#include "platform/stop_requests.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qov::cli {

namespace {

struct WatchOptions {
    WatchSettings settings;
    bool full = false;
};

int run(const WatchOptions& options, const Context& context) {
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    // A stop request (Ctrl-C, SIGTERM, the terminal closing) ends the wait
    // at once, and the watch ends as it would between two events.
    if (auto caught = platform::catch_stop_requests(); !caught) return fail(caught.error().text());
    const bool readable = readable_output(context.json);
    const WatchView view{Style{.colour = use_colour()}, options.full};
    // A failed write means the output went away (a pager quit, a pipe's
    // reader ended): nobody is left to read the rest, so the watch ends.
    const WatchSink sink = [&](const WatchEvent& event) {
        std::string line;
        if (readable) {
            line = render(event, view);
        } else {
            auto json = to_json(event);
            if (!json) return true;
            line = *json + "\n";
        }
        return write_out(line).has_value();
    };
    if (auto watched = watch_home(*layout, options.settings, sink); !watched) return fail(watched.error().text());
    return exit_ok;
}

}  // namespace

Run setup_watch(CLI::App& command) {
    auto options = std::make_shared<WatchOptions>();
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    command.add_option("--id", options->settings.ids, "Only what concerns these owls (default: every owl)");
    command
        .add_option("--last", options->settings.last,
                    "Start with the newest N messages (default " + std::to_string(options->settings.last) + ")")
        ->check(whole_number(0, most));
    command.add_flag("--full", options->full, "Every line of each body, not only the first");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
