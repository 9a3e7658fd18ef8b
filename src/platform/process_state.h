#pragma once

// Whether a process still runs, as a watcher of its life needs it: a process
// that has ended but is not yet reaped by its parent (a zombie on POSIX, a
// handle still held on Windows) exists for the system's tables, yet will
// never run again.

#include <cstdint>

namespace qov::platform {

// True when a process with this id exists and has not ended. Never blocks.
bool process_is_running(std::uint32_t pid);

}  // namespace qov::platform
