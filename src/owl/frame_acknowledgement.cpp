/*
 * Writes and reads the one-line reply by which a listener confirms a stored message, a fixed word
 * followed by the message's id. The reader alternates between waiting for the connection to become
 * readable and taking single bytes until a newline, then hands the line without it to the parser.
 * Both directions share the same word, so they cannot drift apart.
 */
#include "owl/frame_acknowledgement.h"

#include "platform/sockets.h"

#include <array>
#include <charconv>
#include <string_view>
#include <vector>

namespace qov {

namespace {

constexpr std::string_view acknowledgement_word = "stored ";

Error broken(std::string text, std::error_code cause = std::make_error_code(std::errc::protocol_error)) {
    return Error(ErrorKind::protocol, std::move(text), cause);
}

Result<std::int64_t> parse_acknowledgement(std::string_view line) {
    if (!line.starts_with(acknowledgement_word)) return std::unexpected(broken("the listener answered something else"));
    line.remove_prefix(acknowledgement_word.size());
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "stored 12x" would otherwise pass as 12. Zero and negative ids are refused.
    if (error != std::errc() || end != line.data() + line.size() || line.empty() || id <= 0) {
        return std::unexpected(broken("the listener answered something else"));
    }
    return id;
}

}  // namespace

std::string acknowledgement_text(std::int64_t id) {
    return std::string(acknowledgement_word) + std::to_string(id) + "\n";
}

Result<std::int64_t> read_acknowledgement(platform::TcpConnection& connection, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all the waits, so a line that arrives in pieces does not earn a fresh
    // limit.
    const auto deadline = Clock::now() + limit;
    std::string line;
    std::array<char, 1> buffer{};
    const platform::TcpConnection* sockets[] = {&connection};
    std::vector<bool> readable;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return std::unexpected(broken("no acknowledgement in time", std::make_error_code(std::errc::timed_out)));
        }
        // Rounded up, because a remainder below one millisecond would otherwise become a wait of
        // zero and the loop would spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (auto waited = platform::wait_readable(sockets, readable, left); !waited) {
            return std::unexpected(broken("waiting for the acknowledgement failed", waited.error().cause()));
        }
        if (!readable.front()) continue;
        // A byte at a time, so that nothing past this line is taken from
        // the connection: the next line is the next frame's. The line comes
        // in one piece, so once it has begun the rest is read without waiting.
        for (;;) {
            auto got = platform::read_available(connection, std::span<char>(buffer.data(), 1));
            if (!got) {
                // Leaves only the inner loop: the bytes so far stay in `line`, and the outer loop
                // waits for more.
                if (got.error().cause() == std::errc::operation_would_block) break;
                return std::unexpected(broken("the connection failed before the acknowledgement", got.error().cause()));
            }
            if (*got == 0) return std::unexpected(broken("the listener closed the connection without acknowledging"));
            line.push_back(buffer[0]);  // one byte was asked for
            if (const auto end = line.find('\n'); end != std::string::npos) {
                return parse_acknowledgement(std::string_view(line).substr(0, end));
            }
            // Tested after the newline search, so a line whose newline is the last permitted byte
            // is still accepted; without this bound, a peer that sends no newline would make
            // `line` grow on.
            if (line.size() >= acknowledgement_line_limit) {
                return std::unexpected(broken("the listener answered something else"));
            }
        }
    }
}

}  // namespace qov
