#include "owl/message_frame.h"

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

IncomingMessage read_message_frame_text(std::string_view text) {
    IncomingMessage message;
    if (text.starts_with(reply_header)) {
        // A header that ends the text without a line feed names the sender of
        // an empty body.
        const auto line_end = text.find('\n');
        const auto header_end = line_end == std::string_view::npos ? text.size() : line_end;
        message.from = text.substr(reply_header.size(), header_end - reply_header.size());
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
    }
    if (text.ends_with('\n')) text.remove_suffix(1);
    message.body = text;
    return message;
}

std::expected<std::array<char, 4>, std::error_code> frame_length_field(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::make_error_code(std::errc::message_size));
    }
    const auto length = static_cast<std::uint32_t>(size);
    return std::array<char, 4>{
        static_cast<char>((length >> 24) & 0xFF),
        static_cast<char>((length >> 16) & 0xFF),
        static_cast<char>((length >> 8) & 0xFF),
        static_cast<char>(length & 0xFF),
    };
}

std::error_code write_message_frame(platform::TcpConnection& connection, std::string_view from,
                                    std::string_view body) {
    // The size is judged before the text is built, so an oversized message
    // costs no second copy and puts no byte on the wire.
    const auto length = frame_length_field(frame_text_size(from, body));
    if (!length) return length.error();
    if (auto error = platform::write_all(connection, *length)) return error;
    const std::string text = message_frame_text(from, body);
    return platform::write_all(connection, std::span<const char>(text.data(), text.size()));
}

}  // namespace qov
