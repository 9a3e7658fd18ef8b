#pragma once

// Names that must not collide with any other, made by no one else: a
// listener's session, a message's id across machines.

#include <string>

namespace qov {

// 128 random bits from the system's source, as 32 lower-case hexadecimal digits.
std::string random_identifier();

}  // namespace qov
