#include "cli/mcp/tool_calls.h"

#include "cli/caller.h"
#include "cli/mcp/server_log.h"
#include "cli/number_checks.h"
#include "common/home.h"
#include "common/layout.h"
#include "owl/ack.h"
#include "owl/inbox.h"
#include "owl/list.h"
#include "owl/reply.h"
#include "owl/ring.h"
#include "owl/route.h"
#include "owl/whoami.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qov::cli::mcp {

namespace {

ToolAnswer failed(const std::string& text) { return ToolAnswer{.is_error = true, .text = "error: " + text}; }

ToolAnswer invalid(std::string text) { return ToolAnswer{.invalid_params = true, .text = std::move(text)}; }

template <typename Outcome>
ToolAnswer answer(const Result<Outcome>& result) {
    if (!result) return failed(result.error().text());
    auto text = qov::to_json(*result);
    if (!text) return failed(text.error().text());
    return ToolAnswer{.text = std::move(*text)};
}

// The home is resolved on every call, as each command of the command line
// resolves it: a server runs for a whole session, and QOV_HOME's directory
// may come and go meanwhile.
template <typename Command>
ToolAnswer on_layout(const Command& command) {
    const auto layout = Layout::resolve();
    if (!layout) return failed(layout.error().text());
    return answer(command(*layout));
}

bool flag(const Json& arguments, const char* name) { return arguments.value(name, false); }

std::string text(const Json& arguments, const char* name) { return arguments.value(name, std::string()); }

std::optional<std::int64_t> whole_number(const Json& arguments, const char* name) {
    const auto found = arguments.find(name);
    if (found == arguments.end()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<double> seconds(const Json& arguments, const char* name) {
    const auto found = arguments.find(name);
    if (found == arguments.end()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

std::optional<ToolAnswer> call_whoami(const ToolCall& call) {
    if (!call.owl.id) return failed(call.owl.problem);
    return on_layout([&](const Layout& layout) { return whoami_result(layout, *call.owl.id); });
}

std::optional<ToolAnswer> call_list(const ToolCall& call) {
    const bool online = flag(call.arguments, "online");
    const bool live = flag(call.arguments, "live");
    return on_layout([&](const Layout& layout) { return list_result(layout, online, live, false); });
}

std::optional<ToolAnswer> call_send(const ToolCall& call) {
    const std::string target = text(call.arguments, "to");
    // Required, so present; read where the parsed request holds it rather
    // than copied: it may be MiBs.
    const std::string& body = call.arguments.at("body").get_ref<const std::string&>();
    // As `owl send`: a target that names no perch is answered without the
    // home, and one too long for a perch is refused.
    if (!is_owl_id(target)) {
        return answer(Result<SendOutcome>(SendOutcome{target, SendStatus::NoPerch}));
    }
    if (auto problem = owl_id_problem(target, "to")) return invalid(*problem);
    // Without an owl of its own the server sends as `owl send` does without
    // OWL: with no sender.
    const std::string from = call.owl.id.value_or(std::string());
    return on_layout([&](const Layout& layout) { return send_result(layout, target, from, body); });
}

std::optional<ToolAnswer> call_inbox(const ToolCall& call) {
    if (!call.owl.id) return failed(call.owl.problem);
    InboxRequest request;  // its defaults are the arguments' defaults
    request.owl_id = *call.owl.id;
    request.after = whole_number(call.arguments, "after").value_or(request.after);
    request.limit = whole_number(call.arguments, "limit").value_or(request.limit);
    if (auto wait = seconds(call.arguments, "wait_seconds")) request.wait = whole_milliseconds(*wait);
    if (!flag(call.arguments, "ack")) {
        return on_layout([&](const Layout& layout) { return inbox_result(layout, request); });
    }

    const auto layout = Layout::resolve();
    if (!layout) return failed(layout.error().text());
    // Marked taken only once the answer carrying them is out; an answer that
    // could not be written leaves them waiting.
    bool answered = false;
    std::optional<Error> unwritable;
    auto taken = take_inbox(*layout, request, [&](const InboxOutcome& outcome) {
        auto written = qov::to_json(outcome);
        if (!written) {
            unwritable = written.error();
            return false;
        }
        answered = true;
        return call.reply(ToolAnswer{.text = std::move(*written)});
    });
    if (unwritable) return failed(unwritable->text());
    if (!answered) return answer(taken);
    if (!taken) log_line("inbox: " + taken.error().text());
    return std::nullopt;
}

std::optional<ToolAnswer> call_ack(const ToolCall& call) {
    AckRequest request;
    if (const auto ids = call.arguments.find("ids"); ids != call.arguments.end()) {
        request.ids = ids->get<std::vector<std::int64_t>>();
    }
    request.through = whole_number(call.arguments, "through");
    request.all = flag(call.arguments, "all");
    const int forms = (request.ids.empty() ? 0 : 1) + (request.through ? 1 : 0) + (request.all ? 1 : 0);
    if (forms != 1) return invalid("ack takes ids, through or all (one of them)");
    if (!call.owl.id) return failed(call.owl.problem);
    request.owl_id = *call.owl.id;
    return on_layout([&](const Layout& layout) { return ack_result(layout, request); });
}

std::optional<ToolAnswer> call_reply(const ToolCall& call) {
    if (!call.owl.id) return failed(call.owl.problem);
    const std::int64_t message_id = whole_number(call.arguments, "id").value_or(0);
    const std::string body = text(call.arguments, "body");
    return on_layout([&](const Layout& layout) { return reply_result(layout, *call.owl.id, message_id, body); });
}

std::optional<ToolAnswer> call_ring(const ToolCall& call) {
    const std::string target = text(call.arguments, "to");
    if (target.size() > max_owl_id_bytes) {
        if (auto problem = owl_id_problem(target, "to")) return invalid(*problem);
    }
    if (!call.owl.id) return failed(call.owl.problem);
    RingRequest request{target, *call.owl.id, text(call.arguments, "body")};
    if (auto timeout = seconds(call.arguments, "timeout_seconds")) request.timeout = whole_milliseconds(*timeout);
    return on_layout([&](const Layout& layout) { return ring_result(layout, request); });
}

}  // namespace qov::cli::mcp
