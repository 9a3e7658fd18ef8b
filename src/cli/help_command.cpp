// `owl help`

#include "cli/command.h"
#include "cli/output.h"

namespace qov::cli {

Run setup_help(CLI::App&) {
    return [](const Context& context) {
        // app.help() would describe the parsed `help` subcommand itself.
        const CLI::App& program = *context.program;
        const std::string text =
            program.get_formatter()->make_help(&program, program.get_name(), CLI::AppFormatMode::Normal);
        if (auto written = write_out(text); !written) return fail(written.error().text());
        return exit_ok;
    };
}

}  // namespace qov::cli
