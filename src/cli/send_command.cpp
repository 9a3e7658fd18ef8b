// `owl send TARGET [BODY] [--from ID]`

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/output.h"
#include "common/home.h"
#include "owl/route.h"
#include "platform/utf8.h"

#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

// Filled by CLI11 during parsing and read only afterwards, by run.
struct SendOptions {
    std::string target;
    std::optional<std::string> body;
    std::optional<std::string> from;
};

// Each check returns its own exit code, so the first that fails decides the result and nothing is
// sent before body, target and sender have all passed.
int run(const SendOptions& options, const Context& context) {
    auto body = message_body(options.body);
    if (!body) return body.error();
    // Comes before any path that echoes the target in an outcome.
    if (!is_valid_utf8(options.target)) return fail("the target is not valid UTF-8 text");
    auto from = sender_id(options.from);
    if (!from) return from.error();
    // A target that names no perch is answered without the home.
    if (!is_owl_id(options.target)) {
        return print_outcome(SendOutcome{options.target, SendStatus::NoPerch, false}, context.json);
    }
    // Only a target that is_owl_id accepts gets here, so a problem found now is a usage error and
    // not a NoPerch outcome.
    if (auto problem = owl_id_problem(options.target, "the target")) return usage_error(*problem);
    return run_on_layout(context.json,
                         [&](const Layout& layout) { return send_result(layout, options.target, *from, *body); });
}

}  // namespace

Run setup_send(CLI::App& command) {
    auto options = std::make_shared<SendOptions>();
    command.add_option("TARGET", options->target, "Id of the receiving owl")->required();
    command.add_option("BODY", options->body, "Message text; omitted or \"-\" reads standard input");
    command.add_option("--from", options->from, "Sender id (default: $OWL, else empty)");
    // The closure shares ownership of the options: CLI11 writes to their fields after setup_send
    // has returned.
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
