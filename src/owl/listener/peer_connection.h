#pragma once

// One sender's connection as the listener holds it: the socket, the frame
// reader with what has arrived of the frame in progress, and when the peer
// last delivered a byte.

#include "owl/message_frame_reader.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qov {

class PeerConnection {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Open,    // the peer may send more
        Ended,   // the peer closed its side after whole frames
        Broken,  // the peer broke the format, closed mid-frame, or the socket failed; `problem` says how
        Reset,   // the peer reset the connection
    };

    PeerConnection(platform::TcpConnection socket, std::uint32_t max_frame, std::uint64_t number,
                   Clock::time_point now);

    // Reads what has arrived, without waiting, and appends every frame it
    // completes to `frames`. At most `budget` bytes are read in one call, so
    // that one fast sender cannot hold up the others.
    State read(std::vector<IncomingMessage>& frames, Clock::time_point now, std::string& problem);

    bool mid_frame() const { return reader_.mid_frame(); }
    // When the first byte of the frame in progress came; meaningful only mid-frame.
    Clock::time_point frame_started() const { return frame_started_; }
    Clock::time_point last_progress() const { return last_progress_; }
    // Time the listener did not read does not count against the peer.
    void excuse_silence(Clock::duration pause) {
        last_progress_ += pause;
        frame_started_ += pause;
    }
    std::uint64_t number() const { return number_; }
    // An acknowledgement went out on this connection. A reset after that may
    // come from a sender that wrote several frames and closed without reading
    // the answers, so it withdraws nothing.
    bool acknowledged_any() const { return acknowledged_any_; }
    // Frames read whole and not yet acknowledged: their sender waits on the
    // listener, not the other way round, so its silence is no stall and its
    // place is not taken from it.
    std::size_t unacknowledged() const { return unacknowledged_; }
    void frames_read(std::size_t count) { unacknowledged_ += count; }
    void mark_acknowledged() {
        acknowledged_any_ = true;
        if (unacknowledged_ > 0) --unacknowledged_;
    }
    platform::TcpConnection& socket() { return socket_; }

    static constexpr std::size_t budget = std::size_t{1024} * 1024;

private:
    platform::TcpConnection socket_;
    MessageFrameReader reader_;
    std::uint64_t number_;
    Clock::time_point last_progress_;
    Clock::time_point frame_started_;
    bool acknowledged_any_ = false;
    std::size_t unacknowledged_ = 0;
};

}  // namespace qov
