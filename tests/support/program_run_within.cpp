#include "support/program_run.h"

#include "support/running_program.h"

#include <algorithm>

namespace qov::testing {

ProgramRun run_program_within(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    RunningProgram program(arguments);
    ProgramRun run;
    // Read before waiting for the end, so that the program never waits on a
    // full pipe.
    for (std::string line; !(line = program.next_line(left())).empty();) run.out += line + "\n";
    run.status = program.wait_for_exit(left());
    run.err = program.errors();
    return run;
}

}  // namespace qov::testing
