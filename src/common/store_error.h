#pragma once

// A clock before the Unix epoch is not a store error: it ends the whole command.

#include "platform/error.h"

#include <stdexcept>
#include <string>

namespace qov {

class ClockBeforeEpoch : public std::runtime_error {
public:
    explicit ClockBeforeEpoch(const std::string& cause)
        : std::runtime_error("System clock before UNIX epoch: " + cause) {}
};

}  // namespace qov
