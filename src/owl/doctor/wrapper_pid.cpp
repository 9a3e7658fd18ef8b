/*
 * Recognises wrapper pid files by name and turns their content into a number, refusing the whole
 * text at the first character that does not fit.
 */
#include "owl/doctor/wrapper_pid.h"

#include "platform/utf8.h"

#include <limits>

namespace qov {

bool is_wrapper_pid_file_name(std::string_view name) {
    return name.starts_with(".psyche-wrapper-") && name.ends_with(".pid");
}

std::optional<std::uint32_t> parse_wrapper_pid(std::string_view content) {
    if (!is_valid_utf8(content)) return std::nullopt;
    std::string_view digits = trim_white_space(content);
    // Only one sign is dropped: "++5" leaves "+5", which the loop refuses.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        // Checked before multiplying, so any number of digits is safe.
        if (value > (largest - digit) / 10) return std::nullopt;
        // After 429496729 a 5 still fits, since (4294967295 - 5) / 10 is 429496729; a 6 gives
        // 429496728 and is refused.
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace qov
