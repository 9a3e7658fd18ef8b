// Standard input read whole, once for both systems over the bounded read each
// system does its own way.

#include "platform/standard_input.h"

#include <limits>
#include <utility>

namespace qov::platform {

Result<std::string> read_standard_input() {
    // No input is larger than the address space, so the bound never cuts.
    auto input = read_standard_input_within(std::numeric_limits<std::size_t>::max());
    if (!input) return std::unexpected(std::move(input.error()));
    return std::move(input->value());
}

}  // namespace qov::platform
