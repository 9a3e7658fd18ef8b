// Frames come off the wire from any peer. The input is a stream of bytes and,
// in its first bytes, a way of cutting it into pieces: fed piece by piece the
// reader must yield exactly what it yields when fed the stream whole, fail at
// the same point, and never hold more than the bytes it was given; a key
// before a frame is a valid one.

#include "common/message_keys.h"
#include "fuzz_check.h"
#include "owl/message_frame_reader.h"
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using qov::IncomingMessage;
using qov::MessageFrameReader;
using qov::fuzzing::require;

struct Reading {
    std::vector<IncomingMessage> frames;
    bool failed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks a small limit (so refusals are reached) or a large
    // one; the second seeds the piece sizes.
    const std::uint32_t max_frame = data[0] < 128 ? data[0] : 1u << 20;
    std::uint32_t cut = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    Reading whole;
    {
        MessageFrameReader reader(max_frame);
        whole.failed = !reader.feed(stream, whole.frames);
        require(reader.held() <= stream.size(), "the reader holds no more than it was given");
    }

    Reading pieces;
    MessageFrameReader reader(max_frame);
    std::size_t fed = 0;
    while (fed < stream.size() && !pieces.failed) {
        cut = cut * 1103515245u + 12345u;
        const std::size_t piece = 1 + (cut >> 16) % 17;
        const auto next = stream.substr(fed, piece);
        fed += next.size();
        pieces.failed = !reader.feed(next, pieces.frames);
        require(reader.held() <= fed, "the reader holds no more than it was given");
    }

    require(pieces.failed == whole.failed, "a broken stream is broken however it is cut");
    require(pieces.frames == whole.frames, "the same frames however the stream is cut");
    for (const auto& frame : whole.frames) {
        require(qov::is_valid_utf8(frame.from) && qov::is_valid_utf8(frame.body), "every frame is UTF-8 text");
        require(frame.body.size() + frame.from.size() <= max_frame, "no frame is above the limit");
        require(frame.key.empty() || qov::is_valid_message_key(frame.key), "a frame's key is a valid key");
    }
    return 0;
}
