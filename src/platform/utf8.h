#pragma once

// UTF-8 text helpers shared by every layer: validation, lossy repair for
// display, and trimming by the Unicode White_Space property.

#include <string>
#include <string_view>

namespace qov {

bool is_valid_utf8(std::string_view text);

// Every maximal invalid sequence becomes U+FFFD, as lossy decoders do.
std::string replace_invalid_utf8(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space
// property (not only ASCII: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace qov
