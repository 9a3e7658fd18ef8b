/*
 * Makes every connect fail with not_found and reports no bridge, for builds without NATS.
 */
#include "owl/bridge/nats_link.h"

namespace qov {

Result<std::unique_ptr<NatsLink>> connect_nats(const LinkSettings&) {
    return std::unexpected(
        Error(ErrorKind::not_found, "owl bridge is not part of this build (no NATS client library)"));
}

bool bridge_is_built() { return false; }

}  // namespace qov
