#include "owl/message_frame.h"

#include "platform/platform.h"

#include <cstdint>
#include <limits>
#include <span>

namespace qov {

namespace {

constexpr std::string_view reply_header = "__REPLY_TO__:";

std::size_t frame_text_size(std::string_view from, std::string_view body) {
    const std::size_t header = from.empty() ? 0 : reply_header.size() + from.size() + 1;
    return header + body.size() + 1;
}

}  // namespace

std::string message_frame_text(std::string_view from, std::string_view body) {
    std::string text;
    text.reserve(frame_text_size(from, body));
    if (!from.empty()) {
        text += reply_header;
        text += from;
        text += '\n';
    }
    text += body;
    text += '\n';
    return text;
}

Result<std::array<char, 4>> frame_length_field(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error(ErrorKind::protocol, "message too long for one frame",
                                     std::make_error_code(std::errc::message_size)));
    }
    const auto length = static_cast<std::uint32_t>(size);
    return std::array<char, 4>{
        static_cast<char>((length >> 24) & 0xFF),
        static_cast<char>((length >> 16) & 0xFF),
        static_cast<char>((length >> 8) & 0xFF),
        static_cast<char>(length & 0xFF),
    };
}

Result<void> write_message_frame(platform::TcpConnection& connection, std::string_view from, std::string_view body) {
    // The size is judged before the text is built, so an oversized message
    // costs no second copy and puts no byte on the wire.
    const auto length = frame_length_field(frame_text_size(from, body));
    if (!length) return std::unexpected(length.error());
    if (auto written = platform::write_all(connection, *length); !written) return written;
    const std::string text = message_frame_text(from, body);
    return platform::write_all(connection, std::span<const char>(text.data(), text.size()));
}

}  // namespace qov
