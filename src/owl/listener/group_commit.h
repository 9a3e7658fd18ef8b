#pragma once

// The frames taken off the wire and not yet stored. Everything that arrived
// together is stored in one transaction; a lone frame is stored as soon as the
// round that read it ends, so nothing is held back waiting for company. Each
// frame remembers the connection it came on, so that the acknowledgement goes
// back there once it is stored, and so that the frames of a sender that has
// given up on them can be withdrawn.
//
// A store may be under way elsewhere (on the spool writer's thread) while more
// frames arrive: those handed over stay untouched until their store has
// ended, and the new ones wait behind them for the next.

#include "common/layout.h"
#include "common/spool_intake.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace qov {

class GroupCommit {
public:
    using Clock = std::chrono::steady_clock;

    // A message as stored, and the number of the connection it came on.
    struct Stored {
        SpoolMessage message;
        std::uint64_t connection = 0;
    };

    void add(std::vector<IncomingMessage>& frames, std::uint64_t connection, Clock::time_point now);

    // Frames waiting or handed over, that is, not yet stored.
    bool empty() const { return waiting_.empty() && handed_over_.empty(); }
    std::size_t size() const { return waiting_.size() + handed_over_.size(); }
    // The bytes of the frames waiting, which the listener bounds while a
    // store is under way.
    std::size_t waiting_bytes() const { return waiting_bytes_; }

    // Stores every waiting frame in one transaction, on the caller's thread,
    // and returns them as stored. On failure nothing is stored and every frame
    // stays waiting for the next try.
    Result<std::vector<Stored>> commit(const Layout& layout, std::string_view id);

    // True while frames are handed over and their store has not ended.
    bool under_way() const { return !handed_over_.empty(); }
    // Hands every waiting frame over to be stored, in one transaction; the
    // messages stay as they are until stored() or not_stored(). Only when
    // nothing is under way.
    std::span<const IncomingMessage> hand_over();
    // The frames handed over are in the spool as `messages` (in their order):
    // they leave, each with the connection it came on.
    std::vector<Stored> stored(std::span<const SpoolMessage> messages);
    // Their store failed: they wait again, ahead of those that came since.
    void not_stored();

    // Forgets the waiting frames of `connection`; how many there were. Frames
    // handed over are beyond recall: their store decides.
    std::size_t withdraw(std::uint64_t connection);

    // The connections, each named once, of frames that have waited since
    // before `cutoff` and for which `is_waited_for` holds.
    std::vector<std::uint64_t> connections_waiting_since(Clock::time_point cutoff,
                                                         const std::function<bool(std::uint64_t)>& is_waited_for) const;

    // How many waiting frames came on a connection for which `is_waited_for` holds.
    std::size_t count_waited_for(const std::function<bool(std::uint64_t)>& is_waited_for) const;

private:
    struct Frame {
        std::uint64_t connection = 0;
        Clock::time_point arrived;
    };
    std::vector<IncomingMessage> waiting_;
    std::vector<Frame> frames_;  // one per waiting message
    std::size_t waiting_bytes_ = 0;
    std::vector<IncomingMessage> handed_over_;
    std::vector<Frame> handed_over_frames_;
};

}  // namespace qov
