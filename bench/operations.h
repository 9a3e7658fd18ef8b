#pragma once

// The measured operations, each in two versions: ours (the product's command
// functions) and the floor. One call runs in a fresh child process, so that
// its peak memory is its own.

#include <string>

namespace qov::bench {

enum class Side { Ours, Floor };

const char* side_name(Side side);

// User and system time of this process so far.
double process_cpu_seconds();

struct OperationRun {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the operation alone
    std::string summary;     // what the operation found, compared between the sides
};

// "list", "doctor", "spools" (the doctor's spool check alone) or "send" (a
// thousand messages to the offline perch of run_summary.h). The home is
// taken from QOV_HOME.
OperationRun run_operation(const std::string& operation, Side side);

}  // namespace qov::bench
