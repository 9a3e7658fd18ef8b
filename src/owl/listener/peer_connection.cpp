/*
 * Drains one socket into the frame reader until nothing is left, the peer ends or fails, or the
 * budget is used up. Each chunk also refreshes the times from which silence and slow frames are
 * measured. Frames completed before a failure stay in `frames`, whatever state is returned.
 */
#include "owl/listener/peer_connection.h"

#include <array>
#include <utility>

namespace qov {

// Both times start at `now`, so a peer that never sends a byte is measured from its arrival.
PeerConnection::PeerConnection(platform::TcpConnection socket, std::uint32_t max_frame, std::uint64_t number,
                               Clock::time_point now)
    : socket_(std::move(socket)), reader_(max_frame), number_(number), last_progress_(now), frame_started_(now) {}

PeerConnection::State PeerConnection::read(std::vector<IncomingMessage>& frames, Clock::time_point now,
                                           std::string& problem) {
    std::array<char, 65536> buffer;
    std::size_t taken = 0;
    // Sixteen full buffers use up the budget; Open then leaves the rest for a later call.
    while (taken < budget) {
        auto got = platform::read_available(socket_, buffer);
        if (!got) {
            if (got.error().cause() == std::errc::operation_would_block) return State::Open;
            if (got.error().cause() == std::errc::connection_reset) return State::Reset;
            problem = "the connection failed: " + got.error().cause().message();
            return State::Broken;
        }
        if (*got == 0) {
            if (!reader_.mid_frame()) return State::Ended;
            problem = "the peer closed the connection in the middle of a frame (" + std::to_string(reader_.held()) +
                      " bytes of it had arrived)";
            return State::Broken;
        }
        last_progress_ = now;
        taken += *got;
        // Both values are taken before feed() changes them. If a chunk ends frame A and begins B,
        // the reader was already mid-frame, and only the grown count shows that B needs a new
        // start time.
        const bool was_mid_frame = reader_.mid_frame();
        const std::size_t frames_before = frames.size();
        if (auto fed = reader_.feed(std::string_view(buffer.data(), *got), frames); !fed) {
            problem = fed.error().message();
            return State::Broken;
        }
        // A frame that began in these bytes began now; one that was already
        // under way keeps its start unless it was completed meanwhile.
        if (!was_mid_frame || frames.size() != frames_before) frame_started_ = now;
    }
    return State::Open;
}

}  // namespace qov
