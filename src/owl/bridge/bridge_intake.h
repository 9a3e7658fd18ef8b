#pragma once

// The bridge's end of the hand-over (see hand_over.h): a loopback port that
// senders of this home connect to, each with one frame, answered once the
// server has the message. Frames that arrive together are published
// together, so that concurrent senders share the server's round trips.

#include "owl/bridge/hand_over.h"
#include "platform/error.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qov {

class BridgeIntake {
public:
    // Listens on a free loopback port.
    static Result<BridgeIntake> open();

    // What senders connect to, as parse_socket_address reads it.
    std::string address() const { return platform::format_socket_address(listening_.address); }

    struct Handed {
        std::uint64_t sender = 0;
        HandedMessage message;
    };
    // Waits up to `limit` (less on a stop request) for senders, then takes
    // every whole frame that has arrived. A connection of another user, or
    // one that sends a malformed frame, is closed unanswered.
    std::vector<Handed> take(std::chrono::milliseconds limit);
    // Answers the sender and closes its connection.
    void answer(std::uint64_t sender, bool published);

private:
    explicit BridgeIntake(platform::TcpListening listening) : listening_(std::move(listening)) {}

    struct Sender {
        std::uint64_t id = 0;
        platform::TcpConnection connection;
        std::string buffer;
        bool complete = false;  // its frame taken, waiting for the answer
    };
    void accept_senders(std::vector<Handed>& handed);
    void read_sender(Sender& sender, std::vector<Handed>& handed);

    platform::TcpListening listening_;
    std::vector<Sender> senders_;
    std::uint64_t next_id_ = 1;
};

}  // namespace qov
