/*
 * Judges a spool's message count and total body length against fixed limits, and words the warning
 * for a spool that exceeds either one.
 */
#include "owl/doctor/spool_capacity.h"

namespace qov {

namespace {

constexpr std::uint64_t message_limit = 100;
constexpr std::uint64_t length_limit = std::uint64_t{500} * 1024;

// The counts come from SQLite as signed numbers but are never negative.
std::uint64_t unsigned_count(std::int64_t value) { return static_cast<std::uint64_t>(value); }

}  // namespace

bool is_over_spool_limits(const SpoolStats& stats) {
    return unsigned_count(stats.messages) > message_limit || unsigned_count(stats.total_length) > length_limit;
}

std::uint64_t kilobytes_rounded(std::uint64_t length) {
    const std::uint64_t whole = length / 1024;
    const std::uint64_t rest = length % 1024;
    // Integer arithmetic settles the half: 2560 is 2 * 1024 + 512 and stays 2, while 3584 is 3 *
    // 1024 + 512 and becomes 4.
    if (rest > 512 || (rest == 512 && whole % 2 == 1)) return whole + 1;
    return whole;
}

std::string spool_warning_detail(const SpoolStats& stats) {
    return std::to_string(unsigned_count(stats.messages)) + " messages, " +
           std::to_string(kilobytes_rounded(unsigned_count(stats.total_length))) + "KB -- consider draining";
}

}  // namespace qov
