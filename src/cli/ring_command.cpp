#include "cli/ring_command.h"

#include "cli/owl_side_support.h"
#include "owl/ring.h"
#include "platform/utf8.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qov::cli {

void add_ring_command(CLI::App& app, RingCommand& ring) {
    ring.command = app.add_subcommand("ring", "Send a message to an owl and wait for its answer");
    ring.command->add_option("TARGET", ring.target, "Id of the owl to ring")->required();
    ring.command->add_option("BODY", ring.body, "Message text; omitted or \"-\" reads standard input");
    ring.command->add_option("--from", ring.from, "The caller's own id, where the answer arrives (default: $OWL)");
    ring.command->add_option("--timeout", ring.timeout, "Seconds to wait for the answer (default 30)")
        ->check(CLI::NonNegativeNumber);
}

int run_ring_command(const RingCommand& ring, bool json) {
    if (!is_valid_utf8(ring.target)) return fail("the target is not valid UTF-8 text");
    auto from = caller_id(ring.from, "--from");
    if (!from) return from.error();
    auto body = message_body(ring.body);
    if (!body) return body.error();
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    const double milliseconds = std::ceil(std::min(ring.timeout, 1e9) * 1000.0);
    const RingRequest request{ring.target, *from, *body,
                              std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds))};
    return finish(ring_result(*layout, request), json);
}

}  // namespace qov::cli
