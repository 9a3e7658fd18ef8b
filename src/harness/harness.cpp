/*
 * Carries a run from its raw arguments to an exit status. Options are parsed first; a help request
 * ends the run there, and otherwise the cases are selected and then listed or run.
 */
#include "harness/harness.h"

#include "harness/console.h"
#include "harness/help.h"
#include "harness/options.h"
#include "harness/selection.h"

namespace qov::harness {

int io_error(const RunContext& context, std::string reason) {
    // The reason comes from the caller, else from the context, else from the fixed phrase below.
    // Calling an empty std::function would throw, hence the second test.
    if (reason.empty() && context.write_failure_reason) reason = context.write_failure_reason();
    if (reason.empty()) reason = "the output stream refused the write";
    context.err << "error: io error when listing tests: " << reason << "\n" << std::flush;
    return failure_status;
}

int run(std::span<const TestCase> table, std::span<const std::string> arguments, const RunContext& context) {
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    // subspan(1) needs at least one element, so an empty argument list is passed on as it is.
    const auto words = arguments.empty() ? arguments : arguments.subspan(1);

    const auto command = parse_options(words, context.environment);
    if (!command) {
        context.err << "error: " << command.error() << "\n" << std::flush;
        return failure_status;
    }
    if (std::holds_alternative<HelpRequest>(*command)) {
        context.out << usage_text(program) << std::flush;
        // The flush above brings a failed write into the stream's state before it is tested.
        return context.out ? 0 : io_error(context);
    }

    const Options& options = std::get<Options>(*command);
    if (options.logfile) context.err << "warning: `--logfile` is deprecated\n" << std::flush;
    Selection selection = select_cases(table, options);
    if (options.list) return list_cases(selection, options, context);
    return run_cases(std::move(selection), options, context);
}

}  // namespace qov::harness
