#include "owl/message_frame.h"

#include "platform/sockets.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace qov {

namespace {

constexpr std::string_view reply_header = "__REPLY_TO__:";

std::size_t frame_text_size(std::string_view from, std::string_view body) {
    const std::size_t header = from.empty() ? 0 : reply_header.size() + from.size() + 1;
    return header + body.size() + 1;
}

// Control characters by their UTF-8 form: C0 and DEL, C1 (U+0080..U+009F,
// among them NEL, a line break to some readers) and the line and paragraph
// separators U+2028 and U+2029. The text is valid UTF-8.
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
        if (byte == 0xE2 && next == 0x80 && i + 2 < text.size()) {
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third == 0xA8 || third == 0xA9) return true;
        }
    }
    return false;
}

Error refused(std::string message) { return Error(ErrorKind::invalid_argument, std::move(message)); }

}  // namespace

Result<> check_frame_parts(std::string_view from, std::string_view body) {
    constexpr std::string_view nul("\0", 1);
    if (from.find(nul) != std::string_view::npos)
        return std::unexpected(refused("the sender id holds a NUL character"));
    if (holds_control_character(from)) {
        return std::unexpected(
            refused("the sender id holds a control character (a line break or another), which would forge the "
                    "message's header"));
    }
    if (body.find(nul) != std::string_view::npos) {
        return std::unexpected(refused("the message holds a NUL character, which would cut it short"));
    }
    if (from.empty() && body.starts_with(reply_header)) {
        return std::unexpected(refused("a message without a sender cannot begin with \"" + std::string(reply_header) +
                                       "\": the receiver would read it as a sender's header"));
    }
    return {};
}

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

std::string message_key_record(std::string_view key) {
    const auto size = static_cast<std::uint32_t>(key.size()) | message_key_flag;
    std::string record{
        static_cast<char>((size >> 24) & 0xFF),
        static_cast<char>((size >> 16) & 0xFF),
        static_cast<char>((size >> 8) & 0xFF),
        static_cast<char>(size & 0xFF),
    };
    record += key;
    return record;
}

Result<void> write_message_frame(platform::TcpConnection& connection, std::string_view from, std::string_view body,
                                 std::chrono::milliseconds progress_limit, std::string_view key) {
    if (auto checked = check_frame_parts(from, body); !checked) return checked;
    // The size is judged before the text is built, so an oversized message
    // costs no second copy and puts no byte on the wire.
    const auto length = frame_length_field(frame_text_size(from, body));
    if (!length) return std::unexpected(length.error());
    // The key and the length go out in one write, as the length alone did.
    std::string head = key.empty() ? std::string() : message_key_record(key);
    head.append(length->data(), length->size());
    if (auto written = platform::write_all_with_progress_limit(connection, std::span<const char>(head), progress_limit);
        !written) {
        return written;
    }
    const std::string text = message_frame_text(from, body);
    return platform::write_all_with_progress_limit(connection, std::span<const char>(text.data(), text.size()),
                                                   progress_limit);
}

}  // namespace qov
