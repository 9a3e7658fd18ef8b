#include "owl/message_frame_reader.h"

#include "owl/message_frame.h"
#include "platform/utf8.h"

#include <algorithm>
#include <string>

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
            if (length_ > max_frame_) {
                failure_ = Error(ErrorKind::protocol, "a frame of " + std::to_string(length_) +
                                                          " bytes is longer than the limit of " +
                                                          std::to_string(max_frame_) + " bytes");
                return std::unexpected(*failure_);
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
    if (!is_valid_utf8(text_)) {
        failure_ = Error(ErrorKind::protocol, "a frame's text is not valid UTF-8");
        text_ = std::string();
        return std::unexpected(*failure_);
    }
    frames.push_back(read_message_frame_text(text_));
    text_ = std::string();
    length_have_ = 0;
    length_ = 0;
    return {};
}

}  // namespace qov
