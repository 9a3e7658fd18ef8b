#pragma once

// Unsigned decimal numbers from the command line and the environment: an
// optional leading "+", then digits only. The error is a short reason.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qov::harness {

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

}  // namespace qov::harness
