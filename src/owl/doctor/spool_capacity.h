#pragma once

#include "common/spool.h"

#include <cstdint>
#include <string>

namespace qov {

// Both limits are inclusive: 100 messages and 512000 characters of bodies
// are still within them.
bool is_over_spool_limits(const SpoolStats& stats);

// `length` / 1024 rounded to the nearest whole number, an exact half going to
// the even neighbour; exact for every length, unlike a trip through double.
std::uint64_t kilobytes_rounded(std::uint64_t length);

// "<count> messages, <KB>KB -- consider draining".
std::string spool_warning_detail(const SpoolStats& stats);

}  // namespace qov
