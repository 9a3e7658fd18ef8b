#pragma once

// The frame a sender writes to a listening owl: a 4-byte big-endian length,
// then the text. The text names the sender on a "__REPLY_TO__:" line first
// (only when there is a sender) so that the receiver can answer.
//
// To a listener of ours whose record says it takes message keys, a sender
// writes the message's key just before its frame, as a record of the same
// shape whose length has its highest bit set: no frame is that long (a
// listener takes at most max_frame_limit bytes), so such a length tells a key
// from a frame, and listeners that were never told of keys never see one.

#include "common/spool_intake.h"
#include "platform/error.h"
#include "platform/sockets.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qov::platform {
class TcpConnection;
}

namespace qov {

// Refuses a sender or body that would make a frame say more than was sent: a
// sender holding a line break or any other control character (it would end
// the header line and start lines of its own), a body beginning with the
// header text when there is no sender (the receiver would read it as the
// header), and NUL in either (readers of the stored text would cut it short).
// `body` is the body as the frame carries it, trimmed. Errors are
// ErrorKind::invalid_argument with a text for the person who sent it.
Result<> check_frame_parts(std::string_view from, std::string_view body);

// The frame's text: "__REPLY_TO__:" + from + "\n" + body + "\n", or body +
// "\n" when `from` is empty.
std::string message_frame_text(std::string_view from, std::string_view body);

// The sender and body a frame's text carries, as the receiver reads them: the
// sender from a first line "__REPLY_TO__:" (the empty sender without one), and
// the body with the one final line feed dropped. The reverse of
// message_frame_text, for every text it writes.
IncomingMessage read_message_frame_text(std::string_view text);

// The length field for a text of `size` bytes. A size that does not fit in
// 32 bits is refused (an error of kind protocol, its cause
// std::errc::message_size) instead of wrapping, which would make the receiver
// cut the stream at the wrong place.
Result<std::array<char, 4>> frame_length_field(std::size_t size);

// The longest frame text any listener may be set to take: lengths with the
// highest bit set introduce message keys.
inline constexpr std::uint32_t max_frame_limit = 0x7FFFFFFF;
inline constexpr std::uint32_t message_key_flag = 0x80000000;

// The key record that goes before a frame: the length field of the key's size
// with message_key_flag set, then the key. The key is valid
// (is_valid_message_key).
std::string message_key_record(std::string_view key);

// Writes one frame, length first, after the key record when `key` is not
// empty; when the length cannot be written the text
// is not written. Nothing at all is written for a text too long for the length
// field, or for parts that check_frame_parts refuses (an invalid_argument
// error). Returns the first failure; a peer that takes no byte for
// `progress_limit` fails the write (cause std::errc::timed_out).
Result<void> write_message_frame(platform::TcpConnection& connection, std::string_view from, std::string_view body,
                                 std::chrono::milliseconds progress_limit, std::string_view key = {});

}  // namespace qov
