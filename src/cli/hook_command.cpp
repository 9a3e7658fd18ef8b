// `owl hook EVENT [--host claude|codex|gemini] [--id ID]` and
// `owl hook config --host H`: the agent hosts' hooks, reading the host's JSON
// on standard input and answering in the host's form.

#include "cli/caller.h"
#include "cli/command.h"
#include "cli/hook/hook_events.h"
#include "cli/hook/host_config.h"
#include "cli/input_limits.h"
#include "cli/output.h"
#include "platform/standard_input.h"

#include <memory>
#include <optional>
#include <string>

namespace qov::cli {

namespace {

struct HookArguments {
    std::string event;
    std::string host = "claude";
    std::optional<std::string> id;
};

// Every refusal is status 1: a host reads 2 as "block this", and a hook
// misconfigured must not hold the agent.
int run(const HookArguments& arguments, const Context& context) {
    const auto host = host_named(arguments.host);
    if (!host) return fail("unknown host \"" + arguments.host + "\" (claude, codex or gemini)");
    if (arguments.id) {
        if (auto problem = owl_id_problem(*arguments.id, "--id")) return fail(*problem);
    }
    if (arguments.event == "config") {
        if (auto written = write_out(host_config(*host, arguments.id)); !written) return fail(written.error().text());
        return exit_ok;
    }
    const auto event = hook_event_named(arguments.event);
    if (!event) {
        return fail("unknown hook event \"" + arguments.event +
                    "\" (session-start, prompt, stop, session-end, config)");
    }
    auto text = platform::read_standard_input_within(most_input_bytes);
    if (!text) return fail(text.error().with_context("cannot read the hook input").text());
    const std::optional<std::string>& whole = *text;
    if (!whole) return fail("the hook input is longer than " + std::to_string(most_input_bytes >> 20) + " MiB");
    auto input = parse_hook_input(*whole);
    if (!input) return fail(input.error().text());
    return run_hook(HookRequest{*host, *event, arguments.id, std::move(*input), context.caller});
}

}  // namespace

Run setup_hook(CLI::App& hook) {
    auto options = std::make_shared<HookArguments>();
    hook.add_option("EVENT", options->event, "session-start, prompt, stop or session-end; or config")->required();
    hook.add_option("--host", options->host, "The agent host whose JSON is read and written (default claude)");
    hook.add_option("--id", options->id, "The owl's id (default: OWL, else the session's cached id)");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
