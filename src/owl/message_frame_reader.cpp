#include "owl/message_frame_reader.h"

#include "common/message_keys.h"
#include "owl/message_frame.h"
#include "platform/utf8.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qov {

Result<void> MessageFrameReader::feed(std::string_view bytes, std::vector<IncomingMessage>& frames) {
    if (failure_) return std::unexpected(*failure_);
    while (!bytes.empty()) {
        if (length_have_ < length_bytes_.size()) {
            length_bytes_[length_have_++] = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
            if (length_have_ < length_bytes_.size()) continue;
            length_ = static_cast<std::uint32_t>(length_bytes_[0]) << 24 |
                      static_cast<std::uint32_t>(length_bytes_[1]) << 16 |
                      static_cast<std::uint32_t>(length_bytes_[2]) << 8 | length_bytes_[3];
            reading_key_ = (length_ & message_key_flag) != 0;
            if (reading_key_) {
                length_ &= ~message_key_flag;
                if (!key_.empty()) return fail("two message keys came before one frame");
                if (length_ == 0 || length_ > message_key_limit) {
                    return fail("a message key of " + std::to_string(length_) + " bytes is not 1 to " +
                                std::to_string(message_key_limit) + " bytes long");
                }
            } else if (length_ > max_frame_) {
                return fail("a frame of " + std::to_string(length_) + " bytes is longer than the limit of " +
                            std::to_string(max_frame_) + " bytes");
            }
        } else {
            // Appending what arrived, never the announced length: the buffer
            // grows with the bytes, not with a peer's claim.
            const std::size_t take = std::min<std::size_t>(bytes.size(), length_ - text_.size());
            text_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
        }
        if (length_have_ == length_bytes_.size() && text_.size() == length_) {
            if (auto finished = finish_frame(frames); !finished) return finished;
        }
    }
    return {};
}

Result<void> MessageFrameReader::finish_frame(std::vector<IncomingMessage>& frames) {
    if (reading_key_) {
        if (!is_valid_message_key(text_))
            return fail("a message key holds a character other than A-Z, a-z, 0-9, - or _");
        key_ = std::move(text_);
    } else {
        if (!is_valid_utf8(text_)) return fail("a frame's text is not valid UTF-8");
        frames.push_back(read_message_frame_text(text_));
        frames.back().key = std::move(key_);
        key_ = std::string();
    }
    text_ = std::string();
    length_have_ = 0;
    length_ = 0;
    reading_key_ = false;
    return {};
}

Result<void> MessageFrameReader::fail(std::string message) {
    failure_ = Error(ErrorKind::protocol, std::move(message));
    text_ = std::string();
    return std::unexpected(*failure_);
}

}  // namespace qov
