#pragma once

// What one run of an operation found, as one line that both sides of a
// comparison must produce alike, and the messages the send runs store.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qov::bench {

inline std::string list_summary(std::size_t online, std::size_t offline, std::uint64_t pending) {
    return "online=" + std::to_string(online) + " offline=" + std::to_string(offline) +
           " pending=" + std::to_string(pending);
}

inline std::string rows_summary(std::size_t rows, std::size_t warn) {
    return "rows=" + std::to_string(rows) + " warn=" + std::to_string(warn);
}

inline std::string queued_summary(int queued) { return "queued=" + std::to_string(queued); }

inline std::string message_body(int index) { return "benchmark message number " + std::to_string(index) + "\n"; }

constexpr const char* send_target = "offline-target";
constexpr int sends_per_run = 1000;

// The floor's side of an operation of operations.h; its summary.
std::string run_floor(const std::string& operation);

}  // namespace qov::bench
