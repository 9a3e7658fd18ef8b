#pragma once

// SQL text joined from parts at compile time, so that a condition several
// statements share is written once and every statement is still one constant.

#include <array>
#include <cstddef>
#include <string_view>

namespace qov {

template <std::size_t Length>
struct SqlText {
    std::array<char, Length + 1> characters{};  // NUL-terminated, for the C API

    constexpr operator std::string_view() const { return {characters.data(), Length}; }
    constexpr const char* c_str() const { return characters.data(); }
};

// The parts (string literals or constant character arrays) one after another.
template <std::size_t... Sizes>
constexpr SqlText<((Sizes - 1) + ...)> joined_sql(const char (&... parts)[Sizes]) {
    SqlText<((Sizes - 1) + ...)> text;
    std::size_t at = 0;
    const auto append = [&](const char* part, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) text.characters[at++] = part[i];
    };
    (append(parts, Sizes), ...);
    return text;
}

}  // namespace qov
