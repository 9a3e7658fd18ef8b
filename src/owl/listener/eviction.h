#pragma once

// Which connection to close when every place is taken and another sender
// waits to be accepted.

#include "owl/listener/peer_connection.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace qov {

// How long each kind of connection is spared before it may make room.
struct EvictionGrace {
    // A connection holding no part of a frame: it connected a moment ago and
    // is about to write. Closing it would lose nothing, but make its sender
    // pay for the spool road.
    PeerConnection::Clock::duration idle;
    // A connection in the middle of a frame: a sender writes its frame at
    // once, so one still arriving after this long trickles, and holds a place
    // that a real sender waits for.
    PeerConnection::Clock::duration slow_frame;
};

// The connection to close: the one silent longest among those holding no
// part of a frame (idle past its grace); failing that, the one whose frame
// has taken longest (past its grace); none when no connection may go. One
// whose frames wait to be stored stays. The
// listener closes it with a reset, so a sender that is still writing, or
// waiting for its acknowledgement, sees its connection fail and stores the
// message by the spool road instead: nothing is lost either way.
std::optional<std::size_t> connection_to_evict(const std::vector<std::unique_ptr<PeerConnection>>& connections,
                                               PeerConnection::Clock::time_point now, const EvictionGrace& grace);

// How long until connection_to_evict finds one: zero when it would now;
// nothing when no connection is open or every open one waits for its frames
// to be stored.
std::optional<PeerConnection::Clock::duration> until_evictable(
    const std::vector<std::unique_ptr<PeerConnection>>& connections, PeerConnection::Clock::time_point now,
    const EvictionGrace& grace);

}  // namespace qov
