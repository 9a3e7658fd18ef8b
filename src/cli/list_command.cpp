// `owl list [--online] [--live] [--psyches] [--remote]`

#include "cli/command.h"
#include "cli/output.h"
#include "owl/bridge/remote_owls.h"
#include "owl/list.h"

#include <memory>

namespace qov::cli {

namespace {

struct ListOptions {
    bool online = false;
    bool live = false;
    bool psyches = false;
    bool remote = false;
};

Result<RemoteListOutcome> list_with_remote(const Layout& layout, const ListOptions& options) {
    auto here = list_result(layout, options.online, options.live, options.psyches);
    if (!here) return std::unexpected(here.error());
    auto remote = remote_owls(layout, options.online);
    if (!remote) return std::unexpected(remote.error());
    return RemoteListOutcome{std::move(*here), std::move(*remote)};
}

int run(const ListOptions& options, const Context& context) {
    if (options.remote) {
        return run_on_layout(context.json, [&](const Layout& layout) { return list_with_remote(layout, options); });
    }
    return run_on_layout(context.json, [&](const Layout& layout) {
        return list_result(layout, options.online, options.live, options.psyches);
    });
}

}  // namespace

Run setup_list(CLI::App& command) {
    auto options = std::make_shared<ListOptions>();
    command.add_flag("--online", options->online, "Only owls that are online");
    command.add_flag("--live", options->live, "Only owls in the live state");
    command.add_flag("--psyches", options->psyches, "Include psyche owls");
    command.add_flag("--remote", options->remote, "Also the owls of other machines known to this home's bridge");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
