#pragma once

// The frame a sender writes to a listening owl: a 4-byte big-endian length,
// then the text. The text names the sender on a "__REPLY_TO__:" line first
// (only when there is a sender) so that the receiver can answer.

#include "common/spool_intake.h"
#include "platform/platform.h"

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace qov {

// The frame's text: "__REPLY_TO__:" + from + "\n" + body + "\n", or body +
// "\n" when `from` is empty.
std::string message_frame_text(std::string_view from, std::string_view body);

// The sender and body a frame's text carries, as the receiver reads them: the
// sender from a first line "__REPLY_TO__:" (the empty sender without one), and
// the body with the one final line feed dropped. The reverse of
// message_frame_text, for every text it writes.
IncomingMessage read_message_frame_text(std::string_view text);

// The length field for a text of `size` bytes. A size that does not fit in
// 32 bits is refused (std::errc::message_size) instead of wrapping, which would
// make the receiver cut the stream at the wrong place.
std::expected<std::array<char, 4>, std::error_code> frame_length_field(std::size_t size);

// Writes one frame, length first; when the length cannot be written the text
// is not written. Nothing at all is written for a text too long for the length
// field. Returns the first failure.
std::error_code write_message_frame(platform::TcpConnection& connection, std::string_view from,
                                    std::string_view body);

}  // namespace qov
