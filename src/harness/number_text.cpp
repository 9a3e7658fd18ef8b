/*
 * Reads digits one at a time into a 64-bit value and returns a reason instead of a number for
 * empty, non-digit or oversized text.
 */
#include "harness/number_text.h"

#include <limits>

namespace qov::harness {

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty text"));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("no digits after the sign"));
    std::uint64_t value = 0;
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit '" + std::string(1, c) + "'");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap unnoticed:
        // 18446744073709551615 passes, while the same text ending in 6 is refused.
        if (value > (largest - digit) / 10) return std::unexpected(std::string("number too large"));
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace qov::harness
