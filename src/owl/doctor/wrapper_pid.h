#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qov {

// ".psyche-wrapper-" + anything + ".pid", compared exactly.
bool is_wrapper_pid_file_name(std::string_view name);

// A wrapper pid file's content: valid UTF-8 which, with Unicode white space
// trimmed from both ends, is an optional single "+" and one or more decimal
// digits worth at most 4294967295. Anything else gives nothing.
std::optional<std::uint32_t> parse_wrapper_pid(std::string_view content);

}  // namespace qov
