#pragma once

// Standard input read whole, up to a bound: a program that reads what
// another hands it (a host's hook input) stays within memory it chose.

#include "platform/error.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qov::platform {

// Reads standard input whole, as bytes (binary mode on every platform).
Result<std::string> read_standard_input();

// The bytes up to the input's end; nothing when more than `most` come (the
// rest is left unread). The error's cause is the system's.
Result<std::optional<std::string>> read_standard_input_within(std::size_t most);

}  // namespace qov::platform
