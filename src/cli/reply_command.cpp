#include "cli/reply_command.h"

#include "cli/owl_side_support.h"
#include "owl/reply.h"

namespace qov::cli {

void add_reply_command(CLI::App& app, ReplyCommand& reply) {
    reply.command = app.add_subcommand("reply", "Answer a message to its sender and mark it taken");
    reply.command->add_option("MSGID", reply.message_id, "Id of the message to answer")->required();
    reply.command->add_option("BODY", reply.body, "Answer text; omitted or \"-\" reads standard input");
    reply.command->add_option("--id", reply.id, "The owl that answers (default: $OWL)");
}

int run_reply_command(const ReplyCommand& reply, bool json) {
    auto id = caller_id(reply.id, "--id");
    if (!id) return id.error();
    auto body = message_body(reply.body);
    if (!body) return body.error();
    auto layout = Layout::resolve();
    if (!layout) return fail(layout.error().text());
    return finish(reply_result(*layout, *id, reply.message_id, *body), json);
}

}  // namespace qov::cli
