#pragma once

// Standard output as the commands write to it. Standard input is read through
// platform/standard_input.h.

namespace qov::platform {

bool standard_output_is_terminal();

// Makes standard output and standard error write bytes unchanged, so that a
// report ends its lines with "\n" alone on every platform (Windows would
// otherwise write "\r\n"), and makes a write to a reader that has gone away
// a failed write rather than the end of the process (SIGPIPE is ignored), so
// that the command can report it and give back what it holds. Call before
// anything is written.
void prepare_console_output();

}  // namespace qov::platform
