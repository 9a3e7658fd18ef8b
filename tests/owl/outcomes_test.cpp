// The compact JSON of every outcome record: exact text, key order, empty
// lists, missing and empty replies, escapes, full-range integers, and the
// error value for text that is not UTF-8.

#include "owl/message_outcomes.h"
#include "owl/owl_outcomes.h"
#include "owl/upkeep_outcomes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qov {
namespace {

struct JsonCase {
    std::string what;
    JsonResult json;
    std::string expected;
};

void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.what; }

class OutcomeJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(OutcomeJson, IsExactlyTheCompactForm) {
    ASSERT_TRUE(GetParam().json.has_value()) << GetParam().json.error().text();
    EXPECT_EQ(*GetParam().json, GetParam().expected);
}

ListOutcome one_online_row() {
    ListOutcome outcome;
    outcome.online.push_back(AgentInfo{"agent1", 3, "listener", true, false});
    return outcome;
}

DoctorOutcome one_passing_check() {
    DoctorOutcome outcome;
    outcome.checks.push_back(DoctorCheck{"test-check", "pass", "all good"});
    outcome.pass_count = 1;
    return outcome;
}

INSTANTIATE_TEST_SUITE_P(
    EveryRecord, OutcomeJson,
    ::testing::Values(
        JsonCase{"send", to_json(SendOutcome{"test", SendStatus::NoPerch, false}),
                 R"({"target":"test","status":"no_perch","queued":false})"},
        JsonCase{"ring", to_json(RingOutcome{"target", RingStatus::Queued, std::nullopt}),
                 R"({"target":"target","status":"queued","reply":null})"},
        JsonCase{"whoami", to_json(WhoamiOutcome{"test-agent", true}), R"({"owl_id":"test-agent","is_live":true})"},
        // "online" is a key at both levels: the list and each row's flag.
        JsonCase{
            "list", to_json(one_online_row()),
            R"({"online":[{"id":"agent1","pending":3,"state":"listener","online":true,"is_live":false}],"offline":[]})"},
        JsonCase{"stop", to_json(StopOutcome{{"agent1"}, StopMode::Single}),
                 R"({"stopped":["agent1"],"mode":"single"})"},
        JsonCase{
            "doctor", to_json(one_passing_check()),
            R"({"checks":[{"name":"test-check","status":"pass","detail":"all good"}],"pass_count":1,"warn_count":0,"fail_count":0})"}));

INSTANTIATE_TEST_SUITE_P(
    EmptyAndMissing, OutcomeJson,
    ::testing::Values(
        JsonCase{"empty list", to_json(ListOutcome{}), R"({"online":[],"offline":[]})"},
        JsonCase{"stop nothing", to_json(StopOutcome{{}, StopMode::All}), R"({"stopped":[],"mode":"all"})"},
        JsonCase{"stop two", to_json(StopOutcome{{"a", "b"}, StopMode::All}), R"({"stopped":["a","b"],"mode":"all"})"},
        JsonCase{"empty reply", to_json(RingOutcome{"t", RingStatus::SentAndReplied, std::string()}),
                 R"({"target":"t","status":"sent_and_replied","reply":""})"},
        JsonCase{"reply", to_json(RingOutcome{"t", RingStatus::SentAndReplied, "pong"}),
                 R"({"target":"t","status":"sent_and_replied","reply":"pong"})"},
        JsonCase{"empty doctor", to_json(DoctorOutcome{}),
                 R"({"checks":[],"pass_count":0,"warn_count":0,"fail_count":0})"},
        JsonCase{"empty texts", to_json(WhoamiOutcome{"", false}), R"({"owl_id":"","is_live":false})"},
        // The row's status is text and goes out unchecked.
        JsonCase{
            "other status", to_json(DoctorOutcome{{{"c", "skip", ""}}, 0, 0, 0}),
            R"({"checks":[{"name":"c","status":"skip","detail":""}],"pass_count":0,"warn_count":0,"fail_count":0})"}));

INSTANTIATE_TEST_SUITE_P(
    Enumerations, OutcomeJson,
    ::testing::Values(JsonCase{"sent", to_json(SendOutcome{"x", SendStatus::Sent, false}),
                               R"({"target":"x","status":"sent","queued":false})"},
                      JsonCase{"queued", to_json(SendOutcome{"x", SendStatus::Queued, true}),
                               R"({"target":"x","status":"queued","queued":true})"},
                      JsonCase{"empty message", to_json(SendOutcome{"x", SendStatus::EmptyMessage, false}),
                               R"({"target":"x","status":"empty_message","queued":false})"},
                      JsonCase{"ring no perch", to_json(RingOutcome{"x", RingStatus::NoPerch, std::nullopt}),
                               R"({"target":"x","status":"no_perch","reply":null})"},
                      JsonCase{"ring empty message", to_json(RingOutcome{"x", RingStatus::EmptyMessage, std::nullopt}),
                               R"({"target":"x","status":"empty_message","reply":null})"}));

INSTANTIATE_TEST_SUITE_P(
    Integers, OutcomeJson,
    ::testing::Values(
        JsonCase{
            "largest pending",
            to_json(ListOutcome{{}, {AgentInfo{"a", std::numeric_limits<std::uint64_t>::max(), "s", false, true}}}),
            R"({"online":[],"offline":[{"id":"a","pending":18446744073709551615,"state":"s","online":false,"is_live":true}]})"},
        JsonCase{"largest counts", to_json(DoctorOutcome{{}, 4294967295u, 4294967295u, 4294967295u}),
                 R"({"checks":[],"pass_count":4294967295,"warn_count":4294967295,"fail_count":4294967295})"}));

INSTANTIATE_TEST_SUITE_P(
    Escapes, OutcomeJson,
    ::testing::Values(JsonCase{"quote backslash tab U+0001", to_json(WhoamiOutcome{"a\"b\\c\td\x01", false}),
                               R"({"owl_id":"a\"b\\c\td\u0001","is_live":false})"},
                      JsonCase{"named escapes", to_json(WhoamiOutcome{"\b\t\n\f\r", false}),
                               R"({"owl_id":"\b\t\n\f\r","is_live":false})"},
                      JsonCase{"lowercase hex", to_json(WhoamiOutcome{"\x0b\x1b\x1f", false}),
                               R"({"owl_id":"\u000b\u001b\u001f","is_live":false})"},
                      JsonCase{"NUL inside", to_json(WhoamiOutcome{std::string("a\0b", 3), false}),
                               R"({"owl_id":"a\u0000b","is_live":false})"},
                      // Slash, DEL and everything above ASCII go out as their bytes.
                      JsonCase{"unescaped",
                               to_json(WhoamiOutcome{"a/b\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x89", false}),
                               "{\"owl_id\":\"a/b\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x89\",\"is_live\":false}"},
                      JsonCase{"escapes in rows and lists", to_json(StopOutcome{{"q\"", "back\\slash"}, StopMode::All}),
                               R"({"stopped":["q\"","back\\slash"],"mode":"all"})"}));

TEST(OutcomeJson, EscapesEveryControlCharacter) {
    for (int c = 0; c < 0x20; ++c) {
        const auto json = to_json(WhoamiOutcome{std::string(1, static_cast<char>(c)), false});
        ASSERT_TRUE(json.has_value());
        std::string expected;
        switch (c) {
            case '\b': expected = "\\b"; break;
            case '\t': expected = "\\t"; break;
            case '\n': expected = "\\n"; break;
            case '\f': expected = "\\f"; break;
            case '\r': expected = "\\r"; break;
            default: {
                const char* digits = "0123456789abcdef";
                expected = std::string("\\u00") + digits[c >> 4] + digits[c & 0xF];
            }
        }
        EXPECT_EQ(*json, "{\"owl_id\":\"" + expected + "\",\"is_live\":false}") << "character " << c;
    }
}

struct InvalidCase {
    std::string what;
    JsonResult json;
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.what; }

class InvalidText : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidText, GivesAnErrorValueInsteadOfBrokenJson) {
    ASSERT_FALSE(GetParam().json.has_value()) << *GetParam().json;
    EXPECT_FALSE(GetParam().json.error().text().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryTextField, InvalidText,
    ::testing::Values(
        InvalidCase{"stray byte in target", to_json(SendOutcome{"\xff", SendStatus::Sent, false})},
        InvalidCase{"truncated sequence in reply", to_json(RingOutcome{"t", RingStatus::Queued, "ok\xC3"})},
        InvalidCase{"overlong slash in owl id", to_json(WhoamiOutcome{"\xC0\xAF", true})},
        InvalidCase{"surrogate in row state",
                    to_json(ListOutcome{{AgentInfo{"a", 0, "\xED\xA0\x80", true, true}}, {}})},
        InvalidCase{"above U+10FFFF in stopped id", to_json(StopOutcome{{"ok", "\xF4\x90\x80\x80"}, StopMode::All})},
        InvalidCase{"continuation byte alone in detail", to_json(DoctorOutcome{{{"n", "pass", "\x80"}}, 1, 0, 0})}));

}  // namespace
}  // namespace qov

// The owl side's records keep their key order and write an empty list as [].
TEST(OwlSideOutcomeJson, KeysInOrder) {
    using qov::SpoolMessage;
    const SpoolMessage message{7, "builder", "tests pass\n", 1765843200};
    EXPECT_EQ(qov::to_json(message).value(),
              R"({"id":7,"from":"builder","body":"tests pass\n","created_at":1765843200})");
    EXPECT_EQ(
        qov::to_json(qov::InboxOutcome{"reviewer", {message}}).value(),
        R"({"owl_id":"reviewer","messages":[{"id":7,"from":"builder","body":"tests pass\n","created_at":1765843200}]})");
    EXPECT_EQ(qov::to_json(qov::InboxOutcome{"reviewer", {}}).value(), R"({"owl_id":"reviewer","messages":[]})");
    EXPECT_EQ(qov::to_json(qov::AckOutcome{"reviewer", {3, 4}, {}}).value(),
              R"({"owl_id":"reviewer","acked":[3,4],"already":[]})");
    EXPECT_EQ(qov::to_json(qov::ListenOutcome{"reviewer", "127.0.0.1:41234", 4242}).value(),
              R"({"owl_id":"reviewer","address":"127.0.0.1:41234","pid":4242})");
}
