#pragma once

// The listener's answer to a frame: once the frame's message is committed to
// the spool, one line "stored ID\n" goes back on the connection, ID being the
// stored row's id in decimal. A connection that carries several frames gets
// one line per frame, in the frames' order. Only listeners whose record says
// "acks": true answer; a sender that reads such a line knows its message is
// stored, and one that does not get it stores the message itself.

#include "platform/error.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qov::platform {
class TcpConnection;
}

namespace qov {

// The longest line a listener writes: "stored " and a 64-bit id.
inline constexpr std::size_t acknowledgement_line_limit = 32;

// "stored ID\n".
std::string acknowledgement_text(std::int64_t id);

// Waits up to `limit` for one acknowledgement line and returns its id. The
// error is of kind protocol when the connection ends or fails first, or the
// peer sends anything else; its cause is std::errc::timed_out when the limit
// passed.
Result<std::int64_t> read_acknowledgement(platform::TcpConnection& connection, std::chrono::milliseconds limit);

}  // namespace qov
