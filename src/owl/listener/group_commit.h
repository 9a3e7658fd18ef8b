#pragma once

// The frames taken off the wire and not yet stored. Everything that arrived
// together is stored in one transaction; a lone frame is stored as soon as the
// round that read it ends, so nothing is held back waiting for company. Each
// frame remembers the connection it came on, so that the acknowledgement goes
// back there once it is stored, and so that the frames of a sender that has
// given up on them can be withdrawn.

#include "common/layout.h"
#include "common/spool_intake.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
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

    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }

    // Stores every waiting frame in one transaction and returns them as
    // stored; `committed` is told of each the moment the transaction has
    // committed. On failure nothing is stored and every frame stays waiting
    // for the next try.
    Result<std::vector<Stored>> commit(const Layout& layout, std::string_view id,
                                       const std::function<void(const Stored&)>& committed = {});

    // Forgets the waiting frames of `connection`; how many there were.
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
};

}  // namespace qov
