#pragma once

// The receiving side of the frame that message_frame writes: bytes go in as
// they come off a connection, in pieces of any size, and complete messages
// come out. The reader holds only what has arrived; a length announced in a
// frame's first four bytes reserves nothing. A message key record before a
// frame (see message_frame.h) gives that frame its key.

#include "common/spool_intake.h"
#include "platform/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov {

class MessageFrameReader {
public:
    // Frames whose text is longer than `max_frame` bytes are refused.
    explicit MessageFrameReader(std::uint32_t max_frame) : max_frame_(max_frame) {}

    // Takes the next bytes of the stream and appends every frame they complete
    // to `frames`. Fails (ErrorKind::protocol) when the stream breaks the
    // format: a length above the limit, a text that is not UTF-8. The frames
    // completed before the broken one are appended all the same; after a
    // failure the reader takes nothing more and fails again.
    Result<void> feed(std::string_view bytes, std::vector<IncomingMessage>& frames);

    // Some bytes of a frame, or of the key before it, have arrived, not all
    // of them.
    bool mid_frame() const { return length_have_ > 0 || !key_.empty(); }

    // The bytes held for the frame in progress, its key included.
    std::size_t held() const { return length_have_ + text_.size() + key_.size(); }

private:
    Result<void> finish_frame(std::vector<IncomingMessage>& frames);
    Result<void> fail(std::string message);

    std::uint32_t max_frame_;
    std::array<unsigned char, 4> length_bytes_{};
    std::size_t length_have_ = 0;  // 0 to 4: the length field's bytes so far
    std::uint32_t length_ = 0;     // valid once length_have_ is 4
    bool reading_key_ = false;     // the record in progress is a key record
    std::string text_;
    std::string key_;  // the key for the next frame, once its record is whole
    std::optional<Error> failure_;
};

}  // namespace qov
