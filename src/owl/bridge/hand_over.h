#pragma once

// Handing a message to this home's running bridge over the loopback, instead
// of through the outbox: a sender writes one frame and waits for one answer
// line, which the bridge writes only once the server has stored the message
// ("published"), or at once when it cannot publish it now ("not published",
// and the sender keeps the message in the outbox). A sender that hears
// nothing in time keeps it in the outbox too, under the same message id: the
// server drops a second publish of it, and the receiving bridge a second
// arrival.
//
// The frame: its length (4 bytes, big-endian), then five fields, each its
// length (4 bytes, big-endian) and its bytes: the message id, the machine,
// the id there, the sender, the body.

#include "owl/bridge/remote_address.h"
#include "platform/error.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qov {

struct HandedMessage {
    std::string message_id;
    RemoteAddress to;
    std::string from;
    std::string body;
};

// The longest frame a bridge takes: more than any server takes in a message.
inline constexpr std::size_t hand_over_limit = std::size_t{64} * 1024 * 1024;

inline constexpr std::string_view published_answer = "published\n";
inline constexpr std::string_view not_published_answer = "not published\n";

std::string hand_over_frame(const HandedMessage& message);

// Takes one whole frame off the front of `buffer`: nothing while it is
// incomplete; an error of kind protocol for a frame that is malformed or
// over hand_over_limit.
Result<std::optional<HandedMessage>> take_hand_over_frame(std::string& buffer);

// Connects to the bridge at `address`, writes the frame and waits up to
// `limit` for the answer: true only for "published".
bool hand_to_bridge(const std::string& address, const HandedMessage& message, std::chrono::milliseconds limit);

}  // namespace qov
