#include "cli/hook/message_digest.h"

#include "owl/json_text.h"

#include <algorithm>

namespace qov::cli {

namespace {

// Each line of a message's text begins with this, under the header at the
// margin.
constexpr std::string_view indent = "    ";

std::string heading(HookEvent event, std::string_view owl) {
    const std::string who = quoted_id(owl);
    const std::string layout = "Each message is a header line, then its text indented by four spaces.\n";
    if (event == HookEvent::stop) {
        return "Messages for owl " + who + " arrived; answer them before you stop (owl reply ID \"text\"). " + layout;
    }
    return "Messages for owl " + who + " (answer with: owl reply ID \"text\"). " + layout;
}

// True at a line break a reader may take for one: "\n", a "\r" that no "\n"
// follows, NEL (U+0085), and the line and paragraph separators U+2028 and
// U+2029. Gives the length of the break, 0 when there is none at `at`.
std::size_t line_break_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
    if (byte(at) == '\n') return 1;
    if (byte(at) == '\r') return byte(at + 1) == '\n' ? 2 : 1;
    if (byte(at) == 0xC2 && byte(at + 1) == 0x85) return 2;
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

std::string indented(std::string_view body) {
    std::string text(indent);
    text.reserve(body.size() + indent.size() * 8);
    for (std::size_t at = 0; at < body.size();) {
        if (const std::size_t length = line_break_at(body, at); length > 0) {
            text += "\n";
            text += indent;
            at += length;
        } else {
            text += body[at++];
        }
    }
    return text + "\n";
}

std::string message_text(const SpoolMessage& message) {
    const std::string from = message.from.empty() ? std::string("(no sender)") : quoted_id(message.from);
    return "--- message " + std::to_string(message.id) + " from " + from + ":\n" + indented(message.body);
}

std::string remainder(std::int64_t left) {
    if (left <= 0) return {};
    return std::to_string(left) + (left == 1 ? " more message waits" : " more messages wait") +
           ": they come with the next prompt, or read them with: owl inbox\n";
}

std::string answer_of(Host host, HookEvent event, const std::string& text) {
    return event == HookEvent::stop ? block_answer(host, text) : context_answer(host, event, text);
}

// The longest prefix of `text` that ends on a character boundary and is at
// most `bytes` long.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    std::size_t end = std::min(bytes, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The first message, too long for the cap, shown as far as it fits. It is not
// taken: the agent reads it whole and marks it taken itself.
std::string cut_text(const std::string& head, const SpoolMessage& message, std::int64_t waiting, std::size_t cap) {
    const std::string note = "... (cut short; read it whole with: owl inbox --limit 1, then take it with: owl ack " +
                             std::to_string(message.id) + ")\n";
    SpoolMessage cut = message;
    std::size_t low = 0;
    std::size_t high = message.body.size();
    std::string best = head + note + remainder(waiting);
    // Indenting makes the text's length grow unevenly with the body's, so the
    // longest body that fits is searched for rather than computed.
    while (low <= high && high > 0) {
        const std::size_t middle = low + (high - low) / 2;
        cut.body = std::string(utf8_prefix(message.body, middle));
        std::string text = head;
        text += message_text(cut);
        text += note;
        text += remainder(waiting - 1);
        if (host_text_length(text) <= cap) {
            best = std::move(text);
            low = middle + 1;
        } else {
            if (middle == 0) break;
            high = middle - 1;
        }
    }
    return best;
}

}  // namespace

std::string quoted_id(std::string_view id) {
    return Json(std::string(id)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t host_text_length(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++length;  // each character's first byte
        if (byte >= 0xF0) ++length;           // beyond U+FFFF: a surrogate pair
    }
    return length;
}

Digest digest_messages(Host host, HookEvent event, std::string_view owl, const std::vector<SpoolMessage>& messages,
                       std::int64_t waiting, std::size_t cap) {
    Digest digest;
    const std::string head = heading(event, owl);
    std::string body;
    std::string shown_text;
    for (const SpoolMessage& message : messages) {
        std::string more = body + message_text(message);
        const auto left = waiting - static_cast<std::int64_t>(digest.shown.size()) - 1;
        std::string text = head + more + remainder(left);
        if (host_text_length(text) > cap) break;
        body = std::move(more);
        digest.shown.push_back(message.id);
        shown_text = std::move(text);
    }
    if (!digest.shown.empty()) {
        digest.answer = answer_of(host, event, shown_text);
    } else if (!messages.empty()) {
        digest.answer = answer_of(host, event, cut_text(head, messages.front(), waiting, cap));
    }
    return digest;
}

}  // namespace qov::cli
