#pragma once

// Errors in test messages as the person reading the failure wants them.

#include "platform/error.h"

#include <ostream>

namespace qov {

inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

}  // namespace qov
