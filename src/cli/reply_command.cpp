// `owl reply MSGID [BODY] [--id ID]`

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/number_options.h"
#include "cli/output.h"
#include "owl/reply.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

struct ReplyOptions {
    std::int64_t message_id = 0;
    std::optional<std::string> body;
    std::optional<std::string> id;
};

int run(const ReplyOptions& options, const Context& context) {
    auto id = caller_id(options.id, "--id");
    if (!id) return id.error();
    auto body = message_body(options.body);
    if (!body) return body.error();
    return run_on_layout(context.json,
                         [&](const Layout& layout) { return reply_result(layout, *id, options.message_id, *body); });
}

}  // namespace

Run setup_reply(CLI::App& command) {
    auto options = std::make_shared<ReplyOptions>();
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    command.add_option("MSGID", options->message_id, "Id of the message to answer")
        ->required()
        ->check(whole_number(0, most));
    command.add_option("BODY", options->body, "Answer text; omitted or \"-\" reads standard input");
    command.add_option("--id", options->id, "The owl that answers (default: $OWL)");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
