// `owl whoami`

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/output.h"
#include "owl/whoami.h"

namespace qov::cli {

Run setup_whoami(CLI::App&) {
    return [](const Context& context) {
        auto id = caller_id_from_environment();
        if (!id) return id.error();
        return run_on_layout(context.json, [&](const Layout& layout) { return whoami_result(layout, *id); });
    };
}

}  // namespace qov::cli
