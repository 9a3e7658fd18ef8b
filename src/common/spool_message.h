#pragma once

// One row of a spool as the owl that owns it reads it.

#include <cstdint>
#include <string>

namespace qov {

struct SpoolMessage {
    std::int64_t id = 0;  // the spool's own number: increasing, never reused
    std::string from;     // the sender's id; empty when the message named none
    std::string body;
    std::int64_t created_at = 0;  // whole seconds since the Unix epoch (UTC)
};

}  // namespace qov
