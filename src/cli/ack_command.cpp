// `owl ack MSGID... [--id ID]`, `owl ack --through MSGID`, `owl ack --all`

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/number_options.h"
#include "cli/output.h"
#include "owl/ack.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

struct AckOptions {
    std::optional<std::string> id;
    AckRequest request;
};

int run(const AckOptions& options, const Context& context) {
    const AckRequest& given = options.request;
    const int forms = (given.ids.empty() ? 0 : 1) + (given.through ? 1 : 0) + (given.all ? 1 : 0);
    if (forms != 1) return usage_error("ack takes message ids, or --through MSGID, or --all (one of them)");
    auto id = caller_id(options.id, "--id");
    if (!id) return id.error();
    AckRequest request = given;
    request.owl_id = *id;
    return run_on_layout(context.json, [&](const Layout& layout) { return ack_result(layout, request); });
}

}  // namespace

Run setup_ack(CLI::App& command) {
    auto options = std::make_shared<AckOptions>();
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    command.add_option("MSGID", options->request.ids, "Ids of the messages to mark taken")
        ->check(whole_number(0, most));
    command.add_option("--through", options->request.through, "Every waiting message with an id up to MSGID")
        ->check(whole_number(0, most));
    command.add_flag("--all", options->request.all, "Every waiting message");
    command.add_option("--id", options->id, "The owl whose messages these are (default: $OWL)");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
