// Standard input read whole, once for both systems over the bounded read each
// system does its own way.

#include "platform/standard_input.h"

#include <limits>
#include <system_error>
#include <utility>

namespace qov::platform {

Result<std::string> read_standard_input() {
    // No input is larger than the address space, so the bound never cuts.
    auto input = read_standard_input_within(std::numeric_limits<std::size_t>::max());
    if (!input) return std::unexpected(std::move(input.error()));
    std::optional<std::string>& content = *input;
    if (!content) return std::unexpected(Error::io("", std::make_error_code(std::errc::file_too_large)));
    return std::move(*content);
}

}  // namespace qov::platform
