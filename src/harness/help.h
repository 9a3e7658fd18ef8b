#pragma once

// --help: the usage text.

#include <string>
#include <string_view>

namespace qov::harness {

std::string usage_text(std::string_view program);

}  // namespace qov::harness
