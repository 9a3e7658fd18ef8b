// The receiving side of the frame: what a sender writes comes out as the
// same sender and body, however the bytes are cut on the way.

#include "owl/message_frame_reader.h"
#include "owl/message_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov {
namespace {

using namespace std::string_literals;

std::string frame(const std::string& text) {
    const auto length = frame_length_field(text.size());
    return std::string(length->begin(), length->end()) + text;
}

std::vector<IncomingMessage> read_whole(const std::string& bytes, std::uint32_t max_frame = 1 << 20) {
    MessageFrameReader reader(max_frame);
    std::vector<IncomingMessage> frames;
    EXPECT_TRUE(reader.feed(bytes, frames));
    EXPECT_FALSE(reader.mid_frame());
    return frames;
}

TEST(MessageFrameText, IsReadBackAsTheSenderAndBodyThatWroteIt) {
    struct Case {
        std::string from, body;
    };
    const std::vector<Case> cases{
        {"alice", "hi"}, {"", "hi"}, {"alice", "two\nlines"},   {"alice", "ends with a line feed\n"},
        {"alice", ""},   {"", ""},   {"ü", "\xf0\x9f\xa6\x89"},
    };
    for (const auto& c : cases) {
        const auto read = read_message_frame_text(message_frame_text(c.from, c.body));
        EXPECT_EQ(read.from, c.from) << c.body;
        EXPECT_EQ(read.body, c.body) << c.from;
    }
}

TEST(MessageFrameText, TextsNoSenderWritesAreReadByTheSameRule) {
    struct Case {
        std::string text, from, body;
    };
    const std::vector<Case> cases{
        {"hi", "", "hi"},                                          // no final line feed: nothing dropped
        {"hi\n\n", "", "hi\n"},                                    // only the one final line feed goes
        {"__REPLY_TO__:bob", "bob", ""},                           // a header alone
        {"__REPLY_TO__:\nhi\n", "", "hi"},                         // an empty name is the empty sender
        {"x__REPLY_TO__:bob\nhi\n", "", "x__REPLY_TO__:bob\nhi"},  // a header only on the first line
        {"hi\r\n", "", "hi\r"},
        // The format cannot tell a body that starts with the header's text
        // from a header: sent without a sender, it reads as one.
        {"__REPLY_TO__:x\nbody\n", "x", "body"},
    };
    for (const auto& c : cases) {
        const auto read = read_message_frame_text(c.text);
        EXPECT_EQ(read.from, c.from) << c.text;
        EXPECT_EQ(read.body, c.body) << c.text;
    }
}

// A key record gives its key to the next frame only; frames without one have
// none, whatever came before.
TEST(MessageFrameReader, GivesTheSameFramesWhateverTheCutsInTheStream) {
    const std::string stream = frame(message_frame_text("alice", "first")) + message_key_record("k-1") + frame("") +
                               frame(message_frame_text("", "third\nwith lines")) +
                               message_key_record(std::string(64, 'Z')) +
                               frame(message_frame_text("bob", std::string(70000, 'x')));
    const auto whole = read_whole(stream);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0], (IncomingMessage{"alice", "first", ""}));
    EXPECT_EQ(whole[1], (IncomingMessage{"", "", "k-1"}));
    EXPECT_EQ(whole[2], (IncomingMessage{"", "third\nwith lines", ""}));
    EXPECT_EQ(whole[3].body.size(), 70000u);
    EXPECT_EQ(whole[3].key, std::string(64, 'Z'));

    for (const std::size_t piece : {1u, 2u, 3u, 5u, 4096u}) {
        MessageFrameReader reader(1 << 20);
        std::vector<IncomingMessage> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece), frames));
            EXPECT_LE(reader.held(), at + piece);
        }
        EXPECT_EQ(frames, whole) << "pieces of " << piece;
        EXPECT_FALSE(reader.mid_frame());
    }
}

TEST(MessageFrameReader, HoldsOnlyWhatArrivedOfAFrameAndKnowsItIsMidFrame) {
    MessageFrameReader reader(1 << 20);
    std::vector<IncomingMessage> frames;
    EXPECT_FALSE(reader.mid_frame());
    ASSERT_TRUE(reader.feed("\x00\x0f\x00\x00"s, frames));  // announces a million bytes
    EXPECT_TRUE(reader.mid_frame());
    EXPECT_EQ(reader.held(), 4u);
    ASSERT_TRUE(reader.feed("abc", frames));
    EXPECT_EQ(reader.held(), 7u);
    EXPECT_TRUE(frames.empty());

    // A whole key is the start of its frame: the frame's deadline runs.
    MessageFrameReader keyed(1 << 20);
    ASSERT_TRUE(keyed.feed(message_key_record("abc"), frames));
    EXPECT_TRUE(keyed.mid_frame());
    EXPECT_EQ(keyed.held(), 3u);
    EXPECT_TRUE(frames.empty());
}

TEST(MessageFrameReader, RefusesFramesAboveTheLimitAndTextThatIsNotUtf8) {
    struct Case {
        std::string name, bytes;
        std::size_t frames_before;
    };
    const std::vector<Case> cases{
        {"the largest length", "\xff\xff\xff\xff"s, 0},
        {"one byte above the limit", frame(std::string(17, 'a')), 0},
        {"not UTF-8", frame("caf\xe9\n"), 0},
        {"a cut-off UTF-8 sequence", frame("\xe2\x82\n"), 0},
        {"a good frame, then a bad one", frame("ok\n") + frame("\xc0\xaf"), 1},
        {"an empty key", message_key_record("") + frame("ok\n"), 0},
        {"a key over 64 bytes", message_key_record(std::string(65, 'k')) + frame("ok\n"), 0},
        {"a key with a space", message_key_record("a b") + frame("ok\n"), 0},
        {"a key with a line feed", message_key_record("ab\n") + frame("ok\n"), 0},
        {"two keys before a frame", message_key_record("a") + message_key_record("b") + frame("ok\n"), 0},
        {"a keyed frame, then a bad key", message_key_record("a") + frame("ok\n") + message_key_record("\xc3\xa9"), 1},
    };
    for (const auto& c : cases) {
        MessageFrameReader reader(16);
        std::vector<IncomingMessage> frames;
        const auto fed = reader.feed(c.bytes, frames);
        ASSERT_FALSE(fed) << c.name;
        EXPECT_EQ(fed.error().kind(), ErrorKind::protocol) << c.name;
        EXPECT_EQ(frames.size(), c.frames_before) << c.name;
        // Spent: nothing more is taken.
        EXPECT_FALSE(reader.feed(frame("fine\n"), frames)) << c.name;
        EXPECT_EQ(frames.size(), c.frames_before) << c.name;
    }
    MessageFrameReader at_limit(16);
    std::vector<IncomingMessage> frames;
    EXPECT_TRUE(at_limit.feed(frame(std::string(16, 'a')), frames));
    EXPECT_EQ(frames.size(), 1u);
}

}  // namespace
}  // namespace qov
