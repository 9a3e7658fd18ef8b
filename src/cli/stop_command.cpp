// `owl stop ID`, `owl stop --all`

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/output.h"
#include "owl/stop.h"

#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

struct StopOptions {
    std::optional<std::string> id;
    bool all = false;
};

int run(const StopOptions& options, const Context& context) {
    // A view into the options, which outlive the run; it stays empty when no ID was given, so that
    // the check can tell the two apart.
    std::optional<std::string_view> id;
    if (options.id) id = *options.id;
    // The request's own errors touch nothing, not even the home.
    if (auto refused = check_stop_request(id, options.all); !refused) return fail(refused.error().text());
    // Only an ID over the length limit is examined here, so that it ends as a usage error before
    // the layout is opened.
    if (!options.all && options.id && options.id->size() > max_owl_id_bytes) {
        if (auto problem = owl_id_problem(*options.id, "ID")) return usage_error(*problem);
    }
    return run_on_layout(context.json, [&](const Layout& layout) { return stop_result(layout, id, options.all); });
}

}  // namespace

Run setup_stop(CLI::App& command) {
    // Held by the returned callback too, since parsing and running happen after this function
    // returns.
    auto options = std::make_shared<StopOptions>();
    command.add_option("ID", options->id, "Id of the owl to stop");
    command.add_flag("--all", options->all, "Stop every owl");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
