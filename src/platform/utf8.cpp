/*
 * Checks, repairs and trims UTF-8 by stepping through the bytes one whole sequence at a time. The
 * public functions share one judge of what is well formed: a sequence length from 1 to 4, or 0 for
 * bytes that begin no valid sequence. Validation stops at the first 0, repair asks how many bytes
 * the fault covers, and trimming decodes only sequences that passed. No state is kept between
 * calls.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace qov {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there do not begin one. Follows the well-formed byte table of Unicode
// (no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    // Bytes are compared unsigned: where char is signed, 0xC2 would otherwise read as negative and
    // fail every range test. The caller keeps i below text.size().
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    const std::size_t left = text.size() - i;
    if (b0 < 0x80) return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text yields 0 instead
    // of reading past it.
    auto continuation = [&](std::size_t k, std::uint8_t low, std::uint8_t high) {
        return k < text.size() && byte(k) >= low && byte(k) <= high;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        // The second byte's range carries the exclusions: E0 80 would be an overlong form, and ED
        // A0 80 would decode to the surrogate U+D800.
        const std::uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = b0 == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        // F0 80 would be overlong, while F4 90 80 80 would decode to 0x110000, just above the last
        // code point.
        const std::uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF) ? 4
                                                                                                                    : 0;
    }
    return 0;
}

// Length of the maximal prefix of an ill-formed sequence at text[i] (at least
// one byte), so that each such prefix becomes exactly one U+FFFD.
std::size_t invalid_prefix_length(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t expected = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) expected = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t length = 1;
    while (length < expected && i + length < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i + length]);
        // Only the second byte has the narrowed range. E2 82 before "a" gives 2, so one
        // replacement covers both bytes; E0 80 gives 1, and the stray 80 then gets its own.
        const bool ok = length == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
        ++length;
    }
    return length;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length must come from valid_sequence_length, as nothing is checked here. For E3 80 80 and
// length 3 the result is 0x3 << 12, or U+3000.
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k])); };
    switch (length) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = valid_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = valid_sequence_length(bytes, i);
        if (length != 0) {
            result.append(bytes.substr(i, length));
            i += length;
        } else {
            result.append("\xEF\xBF\xBD");
            // At least 1, so the loop advances on any input.
            i += invalid_prefix_length(bytes, i);
        }
    }
    return result;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = valid_sequence_length(text, begin);
        if (length == 0 || !is_white_space(decode(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character: skip continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = valid_sequence_length(text, start);
        // A length that does not reach exactly to `end` means malformed bytes, and trimming stops
        // there.
        if (length != end - start || !is_white_space(decode(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace qov
