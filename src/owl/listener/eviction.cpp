/*
 * Picks the connection that gives up its place and tells how long until one can. Both functions
 * rest on the same per-connection deadline, so a zero wait from the second means the first finds a
 * candidate at the same `now`. Neither closes anything, and the index returned holds only until
 * the vector changes.
 */
#include "owl/listener/eviction.h"

#include <algorithm>

namespace qov {

namespace {

// When the connection may go: its silence or its frame past the grace;
// never while frames it delivered wait to be stored. Its sender would store
// them by the spool road too.
std::optional<PeerConnection::Clock::time_point> evictable_from(const PeerConnection& connection,
                                                                const EvictionGrace& grace) {
    if (connection.unacknowledged() > 0) return std::nullopt;
    // With a slow_frame grace of 2 s, a frame begun at 10 s lets its connection go from 12 s,
    // however recent its last byte.
    return connection.mid_frame() ? connection.frame_started() + grace.slow_frame
                                  : connection.last_progress() + grace.idle;
}

}  // namespace

std::optional<std::size_t> connection_to_evict(const std::vector<std::unique_ptr<PeerConnection>>& connections,
                                               PeerConnection::Clock::time_point now, const EvictionGrace& grace) {
    std::optional<std::size_t> idle;
    std::optional<std::size_t> slow;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const auto& connection = *connections[i];
        const auto from = evictable_from(connection, grace);
        // A deadline equal to `now` has been reached, in step with the zero wait of
        // until_evictable().
        if (!from || *from > now) continue;
        if (!connection.mid_frame()) {
            if (!idle || connection.last_progress() < connections[*idle]->last_progress()) idle = i;
        } else if (!slow || connection.frame_started() < connections[*slow]->frame_started()) {
            slow = i;
        }
    }
    // A slow frame is given up only when no idle connection qualifies.
    return idle ? idle : slow;
}

std::optional<PeerConnection::Clock::duration> until_evictable(
    const std::vector<std::unique_ptr<PeerConnection>>& connections, PeerConnection::Clock::time_point now,
    const EvictionGrace& grace) {
    std::optional<PeerConnection::Clock::duration> soonest;
    for (const auto& connection : connections) {
        const auto from = evictable_from(*connection, grace);
        if (!from) continue;
        // A deadline 3 s in the past gives zero, not minus 3 s.
        const auto wait = std::max(*from - now, PeerConnection::Clock::duration::zero());
        soonest = soonest ? std::min(*soonest, wait) : wait;
    }
    return soonest;
}

}  // namespace qov
