/*
 * Marks messages taken through a single call on the owl's spool, and reports which were newly
 * marked and which had been before.
 */
#include "owl/ack.h"

#include "common/spool_reading.h"

#include <utility>

namespace qov {

Result<AckOutcome> ack_result(const Layout& layout, const AckRequest& request) {
    AckOutcome outcome{request.owl_id, {}, {}};
    auto spool = OwnSpool::open(layout, request.owl_id);
    if (!spool) return std::unexpected(spool.error());
    // The ids count only when neither `all` nor `through` is set. `all` is not passed on itself:
    // without `through`, acknowledge_waiting gets an empty bound.
    const bool by_id = !request.all && !request.through;
    auto& own = *spool;
    if (!own) {
        // No spool, no messages: nothing waits, and no id names one.
        if (by_id && !request.ids.empty()) {
            // Only the first id is named, even when several were asked for.
            return std::unexpected(Error(ErrorKind::not_found, "owl " + request.owl_id + " has no message " +
                                                                   std::to_string(request.ids.front())));
        }
        return outcome;
    }
    auto acknowledged = by_id ? own->acknowledge(request.ids) : own->acknowledge_waiting(request.through);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    outcome.acked = std::move(acknowledged->acked);
    outcome.already = std::move(acknowledged->already);
    return outcome;
}

}  // namespace qov
