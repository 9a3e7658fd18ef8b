#pragma once

// Which connection to close when every place is taken and another sender
// waits to be accepted.

#include "owl/listener/peer_connection.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace qov {

// The connection silent longest among those holding no part of a frame and
// silent for at least `grace`; none when there is no such connection. Only a connection that has
// delivered nothing of its current frame can go without losing a message:
// the listener closes it with a reset, so a sender that writes afterwards sees
// its write fail and stores the message by the spool road instead. A
// connection stalled mid-frame is left to the progress limit. The grace
// spares a sender that connected a moment ago and is about to write: it
// would still lose nothing, but pay for the spool road.
std::optional<std::size_t> connection_to_evict(const std::vector<std::unique_ptr<PeerConnection>>& connections,
                                               PeerConnection::Clock::time_point now,
                                               PeerConnection::Clock::duration grace);

}  // namespace qov
