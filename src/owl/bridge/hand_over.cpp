#include "owl/bridge/hand_over.h"

#include "platform/sockets.h"
#include "platform/stop_requests.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qov {

namespace {

constexpr std::size_t length_size = 4;
constexpr std::chrono::milliseconds connect_limit{1000};

void append_length(std::string& out, std::size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
}

std::size_t read_length(std::string_view bytes) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < length_size; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    return length;
}

Error malformed(const std::string& what) { return Error(ErrorKind::protocol, "a malformed hand-over frame: " + what); }

// The five fields of a whole frame's content, in order.
Result<std::array<std::string, 5>> fields_of(std::string_view content) {
    std::array<std::string, 5> fields;
    for (auto& field : fields) {
        if (content.size() < length_size) return std::unexpected(malformed("a field is cut short"));
        const auto length = read_length(content);
        content.remove_prefix(length_size);
        if (content.size() < length) return std::unexpected(malformed("a field is cut short"));
        field = std::string(content.substr(0, length));
        content.remove_prefix(length);
    }
    if (!content.empty()) return std::unexpected(malformed("bytes past the last field"));
    return fields;
}

}  // namespace

std::string hand_over_frame(const HandedMessage& message) {
    std::string content;
    for (const std::string_view field :
         {std::string_view(message.message_id), std::string_view(message.to.machine), std::string_view(message.to.id),
          std::string_view(message.from), std::string_view(message.body)}) {
        append_length(content, field.size());
        content += field;
    }
    std::string frame;
    append_length(frame, content.size());
    return frame + content;
}

Result<std::optional<HandedMessage>> take_hand_over_frame(std::string& buffer) {
    if (buffer.size() < length_size) return std::optional<HandedMessage>();
    const auto length = read_length(buffer);
    if (length > hand_over_limit) return std::unexpected(malformed("longer than a bridge takes"));
    if (buffer.size() < length_size + length) return std::optional<HandedMessage>();
    auto fields = fields_of(std::string_view(buffer).substr(length_size, length));
    buffer.erase(0, length_size + length);
    if (!fields) return std::unexpected(fields.error());
    auto& [id, machine, to, from, body] = *fields;
    return std::optional<HandedMessage>(
        HandedMessage{std::move(id), {std::move(to), std::move(machine)}, std::move(from), std::move(body)});
}

bool hand_to_bridge(const std::string& address, const HandedMessage& message, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto parsed = platform::parse_socket_address(address);
    if (!parsed) return false;
    auto connection = platform::connect_tcp(*parsed, connect_limit);
    if (!connection) return false;
    const auto frame = hand_over_frame(message);
    if (!platform::write_all_with_progress_limit(*connection, frame, limit)) return false;
    std::string answer;
    std::array<char, 32> buffer{};
    const platform::TcpConnection* sockets[] = {&*connection};
    std::vector<bool> readable;
    while (answer.find('\n') == std::string::npos) {
        const auto now = Clock::now();
        if (now >= deadline || answer.size() > not_published_answer.size()) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // A process that is stopping takes the outbox's road at once.
        if (!platform::wait_readable(sockets, readable, left) || platform::stop_requested()) return false;
        if (!readable.front()) continue;
        auto got = platform::read_available(*connection, buffer);
        if (!got) {
            if (got.error().cause() == std::errc::operation_would_block) continue;
            return false;
        }
        if (*got == 0) return false;
        answer.append(buffer.data(), *got);
    }
    return answer == published_answer;
}

}  // namespace qov
