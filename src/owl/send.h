#pragma once

#include "owl/outcomes.h"
#include "platform/platform.h"

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace qov {

// Hands one message to `target`: over TCP when it listens, else into its
// spool. The error is a failure of the home or owlery, or a message that
// could be neither written to a listener nor stored. May throw ClockBeforeEpoch.
std::expected<SendOutcome, std::string> send_result(std::string_view target, std::string_view from,
                                                    std::string_view body);

// Builds the frame's text: the reply header line (only for a non-empty
// `from`), the body and a line feed.
std::string message_frame_text(std::string_view from, std::string_view body);

// Writes one frame: 4-byte big-endian length, then the text.
std::error_code write_message_frame(platform::TcpConnection& connection, std::string_view from,
                                    std::string_view body);

}  // namespace qov
