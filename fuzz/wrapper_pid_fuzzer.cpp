// Wrapper pid files hold whatever a wrapper (or a crash in the middle of its
// write) left. The parse must take exactly an optional "+" and decimal digits
// worth at most 4294967295, inside Unicode white space, and nothing else.

#include "fuzz_check.h"
#include "owl/doctor/wrapper_pid.h"
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace {

using qov::fuzzing::require;

// The digits' value by a second road: leading zeros dropped, more than ten
// significant digits are always too large, ten are summed in 64 bits.
std::optional<std::uint32_t> reference_value(std::string_view text) {
    if (!qov::is_valid_utf8(text)) return std::nullopt;
    std::string_view digits = qov::trim_white_space(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    require(qov::parse_wrapper_pid(text) == reference_value(text), "the pid is the file's decimal number");

    // The trim the parse relies on: a part of the text, never longer, and
    // nothing left to trim in what it returns.
    if (qov::is_valid_utf8(text)) {
        const std::string_view trimmed = qov::trim_white_space(text);
        require(trimmed.size() <= text.size(), "trimming never grows the text");
        require(trimmed.empty() ||
                    (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()),
                "the trimmed text lies inside the original");
        require(qov::trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
        require(qov::is_valid_utf8(trimmed), "trimming cuts only between characters");
    }
    return 0;
}
