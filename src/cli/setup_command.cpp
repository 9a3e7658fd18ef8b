// `owl setup [--host claude|codex|gemini|all] [--scope user|project]
// [--dry-run] [--remove]`: wires owl's hooks and MCP server into each agent
// host found, or takes them out again.

#include "cli/command.h"
#include "cli/output.h"
#include "cli/setup/apply_plan.h"
#include "cli/setup/host_plan.h"
#include "cli/setup/setup_report.h"
#include "platform/environment.h"
#include "platform/file_status.h"
#include "platform/programs.h"

#include <array>
#include <memory>
#include <string>

namespace qov::cli {

namespace {

namespace fs = std::filesystem;

// The defaults here are what a run without options uses; the options write over them.
struct SetupArguments {
    std::string host = "all";
    std::string scope = "user";
    bool dry_run = false;
    bool remove = false;
};

// Also the order in which hosts are planned, applied and reported.
constexpr std::array every_host{Host::claude, Host::codex, Host::gemini};

// Gathers the folders that detection and planning look in. CODEX_HOME replaces ~/.codex when set;
// a failure to read it ends the run instead of falling back to the default.
Result<SetupPlaces> setup_places() {
    auto user = platform::user_directory();
    if (!user) return std::unexpected(std::move(user.error()));
    auto project = platform::current_directory();
    if (!project) return std::unexpected(Error::io("cannot find the current folder", project.error().cause()));
    auto codex_home = platform::environment_path("CODEX_HOME");
    if (!codex_home) return std::unexpected(std::move(codex_home.error()));
    // The user folder is copied, not moved, because the third member may still need it to build
    // ~/.codex.
    return SetupPlaces{*user, std::move(*project), codex_home->value_or(*user / ".codex")};
}

// Every plan is worked out before anything is written: a file that cannot be
// read stops the run with nothing changed anywhere.
Result<std::vector<HostPlan>> plan_hosts(const std::vector<Host>& hosts, Scope scope, bool remove,
                                         const SetupPlaces& places) {
    std::vector<HostPlan> plans;
    for (const Host host : hosts) {
        auto plan = remove ? plan_remove(host, scope, places) : plan_setup(host, scope, places);
        // The first failure drops the plans made so far, which is harmless as none has been
        // carried out.
        if (!plan) return std::unexpected(std::move(plan.error()));
        plans.push_back(std::move(*plan));
    }
    return plans;
}

int print(const SetupOutcome& outcome, bool json) {
    std::string text;
    // Text or JSON is chosen by readable_output, not by the flag alone.
    if (readable_output(json)) {
        text = render(outcome, Style{.colour = use_colour()});
    } else {
        auto dumped = dump_json(setup_json(outcome));
        if (!dumped) return fail(dumped.error().text());
        text = *dumped + "\n";
    }
    if (auto written = write_out(text); !written) return fail(written.error().text());
    return exit_ok;
}

// Checks the arguments, picks the hosts, plans them all, applies the plans unless this is a dry
// run, and prints the outcome. That order lets a bad argument or a planning error end the run
// before apply_plan is called.
int run(const SetupArguments& arguments, const Context& context) {
    const auto scope = scope_named(arguments.scope);
    if (!scope) return usage_error("unknown scope \"" + arguments.scope + "\" (user or project)");
    const auto named = host_named(arguments.host);
    // "all" is not a host name, so it has to be let through here; it leaves `named` empty, which
    // the choice of hosts below relies on.
    if (!named && arguments.host != "all") {
        return usage_error("unknown host \"" + arguments.host + "\" (claude, codex, gemini or all)");
    }
    const auto places = setup_places();
    if (!places) return fail(places.error().text());
    std::vector<Host> hosts;
    for (const Host host : every_host) {
        // A host named by the user is taken without detection, so it can be set up before its
        // program or folder exists; "all" takes only those detected.
        if (named ? host == *named : host_detected(host, *places)) hosts.push_back(host);
    }
    if (hosts.empty()) {
        return fail(
            "no agent host found: none of claude, codex and gemini is on PATH, and none of ~/.claude, "
            "~/.codex and ~/.gemini exists; name one with --host");
    }
    auto plans = plan_hosts(hosts, *scope, arguments.remove, *places);
    if (!plans) return fail(plans.error().text());
    // The plans move into the outcome, so what is applied and what is reported are the same
    // objects.
    SetupOutcome outcome{std::move(*plans), arguments.remove, arguments.dry_run};
    if (!arguments.dry_run) {
        for (const auto& plan : outcome.hosts) {
            // Hosts are applied one after another, and the first failure returns at once, before
            // the report is printed.
            if (auto applied = apply_plan(plan); !applied) return fail(applied.error().text());
        }
    }
    return print(outcome, context.json);
}

}  // namespace

Run setup_setup(CLI::App& command) {
    // Shared because the parser fills these fields after this function has returned, and the
    // returned callback reads them later still. The callback's copy of the pointer keeps them
    // alive.
    auto options = std::make_shared<SetupArguments>();
    command.add_option("--host", options->host, "claude, codex, gemini, or all that are found (default all)");
    command.add_option("--scope", options->scope,
                       "user: your own settings, for every project (default); project: this folder's");
    command.add_flag("--dry-run", options->dry_run, "Print what would change and write nothing");
    command.add_flag("--remove", options->remove, "Take out what owl setup added, and nothing else");
    return [options](const Context& context) { return run(*options, context); };
}

}  // namespace qov::cli
