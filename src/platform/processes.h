#pragma once

// Other processes by their id: whether they exist, who started them, what
// they run, when they started, and ending them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qov::platform {

// True when a process with this id exists and may be queried. Never blocks,
// leaves nothing open, never signals anything.
bool process_exists(std::uint32_t pid);

// Ends the process at once without letting it clean up; failures are ignored.
// Never signals pid 0, pid 1, a pid above the largest possible one, or the
// calling process.
void terminate_process(std::uint32_t pid);

// Asks the process to end as a user would, letting it clean up: SIGTERM on
// POSIX. On Windows a detached process has no console to send an event to,
// so it is ended at once, as by terminate_process. Never reaches pid 0, pid 1
// or the calling process; failures are ignored.
void request_process_stop(std::uint32_t pid);

std::uint32_t current_process_id();

// The process that started this one. On Windows, where nothing adopts an
// orphan, it may have ended already.
std::uint32_t parent_process_id();

// The process that started `pid`; nothing when there is no such process or
// the system will not tell (on POSIX systems other than Linux).
std::optional<std::uint32_t> parent_of_process(std::uint32_t pid);

// The file name of the program `pid` runs, without directory ("sh", "node",
// "cmd.exe"), as the system reports it (Linux cuts it at 15 bytes); nothing
// when there is no such process or the system will not tell.
std::optional<std::string> process_program_name(std::uint32_t pid);

// When the process with this id started; nothing when there is no such
// process or the system will not tell. A pid is reused once its process has
// ended, so a record naming it can be checked against this time.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

}  // namespace qov::platform
