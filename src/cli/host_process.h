#pragma once

// The host process whose end takes a session's owl offline.

#include <cstdint>
#include <optional>

namespace qov::cli {

// OWL_HOST_PID when it is set to a number; else, from `caller` (the process
// that ran owl) upwards, the first process that is neither a shell nor a
// wrapper (timeout, nice, nohup, stdbuf, env, setsid and the like): hosts run
// a hook as `sh -c "owl hook ..."`, users may wrap it, and those processes
// end with the hook. Nothing when no such process is found, or when the one
// found has ended (a zombie its parent has not reaped).
std::optional<std::uint32_t> host_process(std::uint32_t caller);

}  // namespace qov::cli
