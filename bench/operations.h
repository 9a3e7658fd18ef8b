#pragma once

// The measured operations, each in two versions: ours (the product's command
// functions) and the floor. One call runs in a fresh child process, so that
// its peak memory is its own.

#include <string>

namespace qov::bench {

enum class Side { Ours, Floor };

const char* side_name(Side side);

struct OperationRun {
    double seconds = 0;
    std::string summary;  // what the operation found, compared between the sides
};

// "list", "doctor", "spools" (the doctor's spool check alone), "send" (a
// thousand messages to the offline perch "offline-target") or "idle" (nothing:
// the memory of the process itself). The home is taken from QOV_HOME.
OperationRun run_operation(const std::string& operation, Side side);

constexpr const char* send_target = "offline-target";
constexpr int sends_per_run = 1000;

}  // namespace qov::bench
