#pragma once

// A spool as an onlooker reads it: opened read-only, so that nothing is
// created, upgraded, indexed or claimed, and the file stays byte for byte as
// its owner left it. For the watch of the home, which takes no message.

#include "common/spool_message.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qov {

struct LookedAtMessage {
    SpoolMessage message;
    // Not marked taken: waiting, or claimed by a reader printing it now.
    bool waiting = false;
};

// The messages of the spool file `spool` with an id above `after`, oldest
// first; with `newest`, only that many of the newest among them. Nothing
// when there is no spool file.
Result<std::vector<LookedAtMessage>> look_at_messages(const std::filesystem::path& spool, std::int64_t after,
                                                      std::int64_t newest);

// The messages not marked taken, oldest first, without their bodies: what
// the watch keeps to notice when one is taken.
Result<std::vector<SpoolMessage>> look_at_waiting(const std::filesystem::path& spool);

// Of the messages `ids`, the ones now marked taken (or gone).
Result<std::vector<std::int64_t>> taken_among(const std::filesystem::path& spool, std::span<const std::int64_t> ids);

}  // namespace qov
