#pragma once

// A stop asked of the process (a signal, a console event, or the process
// itself) as a flag to look at and a wake-up of wait_readable, instead of the
// process's end.

#include "platform/error.h"

namespace qov::platform {

// From now on SIGTERM, SIGINT and SIGHUP (on Windows the console's Ctrl-C,
// Ctrl-Break and close events) ask the process to stop instead of ending it;
// SIGPIPE is ignored. A request wakes wait_readable.
Result<void> catch_stop_requests();

bool stop_requested();

// Asks for a stop from within the process, from any thread, as a stop signal
// would: stop_requested() turns true and a wait_readable under way wakes.
void request_stop();

// The process has finished its clean-up. On Windows a console close event
// ends the process as soon as its handler returns, so the handler holds on
// until this is called (or a few seconds pass).
void stop_request_handled();

}  // namespace qov::platform
