#pragma once

// SQL text joined from parts at compile time, so that a condition several
// statements share is written once and every statement is still one constant.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace qov {

template <std::size_t Length>
struct SqlText {
    std::array<char, Length + 1> characters{};  // NUL-terminated, for the C API

    constexpr operator std::string_view() const { return {characters.data(), Length}; }
    constexpr const char* c_str() const { return characters.data(); }
};

namespace sql_text_parts {

// The length of a part: a string literal or constant character array, or
// text already joined.
template <typename Part>
struct Length;
template <std::size_t Size>
struct Length<char[Size]> : std::integral_constant<std::size_t, Size - 1> {};
template <std::size_t Size>
struct Length<SqlText<Size>> : std::integral_constant<std::size_t, Size> {};

template <std::size_t Size>
constexpr std::string_view text_of(const char (&part)[Size]) {
    return {part, Size - 1};
}
template <std::size_t Size>
constexpr std::string_view text_of(const SqlText<Size>& part) {
    return part;
}

}  // namespace sql_text_parts

// The parts (string literals, constant character arrays or joined text) one
// after another.
template <typename... Parts>
constexpr SqlText<(sql_text_parts::Length<std::remove_cvref_t<Parts>>::value + ...)> joined_sql(const Parts&... parts) {
    SqlText<(sql_text_parts::Length<std::remove_cvref_t<Parts>>::value + ...)> text;
    std::size_t at = 0;
    const auto append = [&](std::string_view part) {
        for (const char character : part) text.characters[at++] = character;
    };
    (append(sql_text_parts::text_of(parts)), ...);
    return text;
}

}  // namespace qov
