#include "cli/whoami_command.h"

#include "cli/owl_side_support.h"
#include "owl/whoami.h"

namespace qov::cli {

void add_whoami_command(CLI::App& app, WhoamiCommand& whoami) {
    whoami.command = app.add_subcommand("whoami", "Print this session's owl id ($OWL) and whether it is live");
}

int run_whoami_command(const WhoamiCommand&, bool json) {
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    return finish(whoami_result(*layout), json);
}

}  // namespace qov::cli
