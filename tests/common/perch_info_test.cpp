/*
 * Pins down which JSON texts parse_info accepts as a perch record, what info_text writes, and how
 * read_info, read_pid and read_parent_pid treat the file on disk. object_with edits one valid base
 * record and expected_record builds the matching struct, so a case states only its difference from
 * the base. The two must be kept in step: a value changed in required_members needs the same
 * change in expected_record. The ReadInfo tests write such texts into a temporary perch and read
 * them back through the file functions.
 */
#include "common/perch_info.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qov {
namespace {

using qov::testing::TempHome;
using qov::testing::write_text;

// The six required keys of a well-formed record, in file order.
const std::vector<std::pair<std::string, std::string>> required_members = {
    {"owl_id", R"("owl-a")"},   {"started", R"("2025-01-01T00:00:00Z")"},
    {"mode", R"("tcp")"},       {"pid", "4242"},
    {"session_id", R"("s-1")"}, {"state", R"("listener")"}};

// A record text built from the required members: `changes` replaces a member's
// JSON value (nullopt drops the member) or appends a new member; `extra` is
// raw text placed before the closing brace.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Values are raw JSON and are not checked or quoted, which lets a case insert malformed text.
// Required members keep their place when replaced, and new ones follow them in the order given.
// For example, {"pid", "0"} changes the fourth member, while {"parent_pid", "17"} is added after
// state.
std::string object_with(const Changes& changes, const std::string& extra = "") {
    auto members = required_members;
    std::vector<std::pair<std::string, std::string>> appended;
    for (const auto& [key, value] : changes) {
        bool replaced = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it->first != key) continue;
            if (value) it->second = *value;
            else members.erase(it);
            // Set for a dropped member too, since the key was found. The break that follows is
            // also needed after the erase, which leaves `it` invalid for the loop's increment.
            replaced = true;
            break;
        }
        // New members are collected apart from `members`, so a later change is matched against the
        // required keys only. A nullopt for a key that is not required has no effect.
        if (!replaced && value) appended.emplace_back(key, *value);
    }
    members.insert(members.end(), appended.begin(), appended.end());
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // The text holds just the opening brace before the first member, so a length above 1 means
        // that a comma is due.
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    // `extra` must bring its own leading comma. It is the way to repeat a required key: a change
    // would replace the member, whereas the extra text ,"pid":4242 leaves two of them in the
    // object.
    return text + extra + "}";
}

// Replaces a required member in place, or appends any other key at the end of the object.
std::string with_member(const std::string& key, const std::string& value) { return object_with({{key, value}}); }

// Must stay below required_members: both are initialised at start-up in the order they appear in
// this file, and this one reads the other.
const std::string plain_record = object_with(Changes{});

// Holds the same values as required_members, with the optional fields left as InfoJson sets them
// up. `change` then adjusts the copy for one case.
InfoJson expected_record(const std::function<void(InfoJson&)>& change = {}) {
    InfoJson record;
    record.owl_id = "owl-a";
    record.started = "2025-01-01T00:00:00Z";
    record.mode = "tcp";
    // The pid field holds either a number or text, so the exact integer type is spelled out to
    // select the number.
    record.pid = std::uint32_t{4242};
    record.session_id = "s-1";
    record.state = OwlState::Listener;
    // An empty std::function throws when called, so the default argument has to be tested first.
    if (change) change(record);
    return record;
}

// Compares field by field so that a failure names the field. For pid the kind counts as well as
// the value: the text "4242" does not equal the number 4242.
void expect_same(const InfoJson& actual, const InfoJson& expected) {
    EXPECT_EQ(actual.owl_id, expected.owl_id);
    EXPECT_EQ(actual.started, expected.started);
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_EQ(actual.pid, expected.pid);
    EXPECT_EQ(actual.session_id, expected.session_id);
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_EQ(actual.parent_pid, expected.parent_pid);
    EXPECT_EQ(actual.parent_id, expected.parent_id);
    EXPECT_EQ(actual.agent_id, expected.agent_id);
}

struct ValidCase {
    std::string name;
    std::string text;
    InfoJson expected;
};

// The accepted variations are the order of the keys, unknown keys, null or absent optional keys,
// escaped key names, the one-key object form of state and the nine-value array form. Unknown
// values are skipped whole, so a "pid" or a bad "state" nested inside one neither counts as a
// duplicate nor spoils the record.
TEST(ParseInfo, AcceptsWellFormedRecords) {
    const std::vector<ValidCase> cases = {
        {"only the six required keys", plain_record, expected_record()},
        {"members in another order",
         R"({"state":"live","session_id":"s-1","pid":4242,"mode":"tcp","started":"2025-01-01T00:00:00Z","owl_id":"owl-a"})",
         expected_record([](InfoJson& r) { r.state = OwlState::Live; })},
        {"all optional keys with values",
         object_with({{"parent_pid", "17"}, {"parent_id", R"("boss")"}, {"agent_id", R"("agent-9")"}}),
         expected_record([](InfoJson& r) {
             // All three optional fields are set at once, each to a different value, so fields
             // mixed up with one another would show.
             r.parent_pid = 17;
             r.parent_id = "boss";
             r.agent_id = "agent-9";
         })},
        {"optional keys null", object_with({{"parent_pid", "null"}, {"parent_id", "null"}, {"agent_id", "null"}}),
         expected_record()},
        {"pid zero", with_member("pid", "0"), expected_record([](InfoJson& r) { r.pid = std::uint32_t{0}; })},
        {"pid at the 32-bit limit", with_member("pid", "4294967295"),
         expected_record([](InfoJson& r) { r.pid = std::uint32_t{4294967295}; })},
        {"minus zero is the integer zero", with_member("pid", "-0"),
         expected_record([](InfoJson& r) { r.pid = std::uint32_t{0}; })},
        {"pid as a string of digits stays text", with_member("pid", R"("4242")"),
         expected_record([](InfoJson& r) { r.pid = std::string("4242"); })},
        {"pid as any text", with_member("pid", R"("")"), expected_record([](InfoJson& r) { r.pid = std::string(); })},
        {"parent_pid at both ends of the range", with_member("parent_pid", "4294967295"),
         expected_record([](InfoJson& r) { r.parent_pid = 4294967295U; })},
        {"parent_pid zero", with_member("parent_pid", "0"), expected_record([](InfoJson& r) { r.parent_pid = 0U; })},
        {"state in the one-key object form", with_member("state", R"({"working":null})"),
         expected_record([](InfoJson& r) { r.state = OwlState::Working; })},
        {"state object form followed by more members",
         R"({"state":{"psyche":null},"owl_id":"owl-a","started":"2025-01-01T00:00:00Z","mode":"tcp","pid":4242,"session_id":"s-1","x":1})",
         expected_record([](InfoJson& r) { r.state = OwlState::Psyche; })},
        {"unknown keys of every type",
         object_with({{"n", "null"},
                      {"b", "true"},
                      {"f", "-1.5e300"},
                      {"i", "-7"},
                      {"big", "123456789012345678901234567890"},
                      {"s", R"("x")"},
                      {"a", R"([1,[2,{"pid":"nested"}],{}])"},
                      {"o", R"({"pid":-1,"pid":null,"state":"NOPE","deep":{"deeper":[[[]]]}})"}}),
         expected_record()},
        {"an unknown key twice is still ignored", object_with(Changes{}, R"(,"extra":1,"extra":2)"), expected_record()},
        {"keys are matched after unescaping",
         R"({"owl_\u0069d":"owl-a","started":"2025-01-01T00:00:00Z","mode":"tcp","p\u0069d":4242,"session_id":"s-1","state":"listener"})",
         expected_record()},
        {"string values are carried unchanged, escapes decoded",
         object_with(
             {{"owl_id", R"("ünï\u00e7ode \"q\" \ud83e\udd89")"}, {"started", R"("")"}, {"mode", R"("anything")"}}),
         expected_record([](InfoJson& r) {
             r.owl_id = "ünïçode \"q\" \xF0\x9F\xA6\x89";
             r.started = "";
             r.mode = "anything";
         })},
        {"surrounding space, tab, line feed and carriage return", " \t\r\n" + plain_record + "\r\n\t ",
         expected_record()},
        {"the nine-value array form with nulls",
         R"(["owl-a","2025-01-01T00:00:00Z","tcp",4242,"s-1","listener",null,null,null])", expected_record()},
        {"the nine-value array form with values",
         R"(["owl-a","2025-01-01T00:00:00Z","tcp","text-pid","s-1",{"capsule":null},9,"boss","agent-9"])",
         expected_record([](InfoJson& r) {
             // In the array form position replaces the key: the fourth value is the pid, the sixth
             // the state and the last three the optional fields. The pid may be text and the state
             // may take its object form here as well.
             r.pid = std::string("text-pid");
             r.state = OwlState::Capsule;
             r.parent_pid = 9U;
             r.parent_id = "boss";
             r.agent_id = "agent-9";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text);
        const auto parsed = parse_info(c.text);
        // Must be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value());
        expect_same(*parsed, c.expected);
    }
}

// Each name is tried in both spellings the parser takes, "live" and {"live":null}, and
// owl_state_name must give the same name back. A new enumerator needs a row here, since the table
// is written by hand.
TEST(ParseInfo, EveryStateNameRoundTrips) {
    const std::vector<std::pair<std::string, OwlState>> states = {
        {"listener", OwlState::Listener}, {"capsule", OwlState::Capsule}, {"live", OwlState::Live},
        {"psyche", OwlState::Psyche},     {"spine", OwlState::Spine},     {"touch", OwlState::Touch},
        {"working", OwlState::Working}};
    for (const auto& [name, state] : states) {
        SCOPED_TRACE(name);
        EXPECT_EQ(owl_state_name(state), name);
        const auto plain = parse_info(with_member("state", "\"" + name + "\""));
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->state, state);
        const auto keyed = parse_info(with_member("state", "{\"" + name + "\":null}"));
        ASSERT_TRUE(keyed.has_value());
        EXPECT_EQ(keyed->state, state);
    }
}

// The record is written from the key table it is read with: the text other
// programs read stays byte for byte, and what is written reads back the same.
TEST(InfoText, WritesEveryKeyInTableOrderAndReadsBack) {
    // The state is left unset on purpose: the expected text contains "listener", so this also
    // checks the default of a fresh InfoJson.
    InfoJson listener;
    listener.owl_id = "bird";
    listener.started = "2026-01-01T00:00:00Z";
    listener.mode = "listen";
    listener.pid = std::uint32_t{4242};
    listener.session_id = "s-1";
    listener.parent_pid = 77;
    // Starts as a copy and changes the pid to text, clears the parent's pid and sets the two
    // names. Between them the two records show each optional field both with a value and as null.
    InfoJson other = listener;
    other.pid = std::string("x");
    other.state = OwlState::Working;
    other.parent_pid.reset();
    other.parent_id = "parent";
    other.agent_id = "agent";
    // Absent optional fields are written as null and not left out, so the nine keys are present in
    // both texts. The `acknowledges` flag adds "acks" and "message_keys" after them; without it
    // neither key appears.
    const struct {
        const char* name;
        InfoJson record;
        bool acknowledges;
        std::string text;
    } cases[] = {
        {"listener", listener, true,
         R"({"owl_id":"bird","started":"2026-01-01T00:00:00Z","mode":"listen","pid":4242,"session_id":"s-1",)"
         R"("state":"listener","parent_pid":77,"parent_id":null,"agent_id":null,"acks":true,"message_keys":true})"},
        {"text pid, names set", other, false,
         R"({"owl_id":"bird","started":"2026-01-01T00:00:00Z","mode":"listen","pid":"x","session_id":"s-1",)"
         R"("state":"working","parent_pid":null,"parent_id":"parent","agent_id":"agent"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = info_text(c.record, c.acknowledges);
        EXPECT_EQ(text, c.text);
        // For the listener the text carries two keys that are not fields of the record, so reading
        // it back also relies on unknown keys being ignored.
        const auto read = parse_info(text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->owl_id, c.record.owl_id);
        EXPECT_EQ(read->pid, c.record.pid);
        EXPECT_EQ(read->state, c.record.state);
        EXPECT_EQ(read->parent_pid, c.record.parent_pid);
        EXPECT_EQ(read->parent_id, c.record.parent_id);
        EXPECT_EQ(read->agent_id, c.record.agent_id);
    }
    // Text that is not UTF-8 writes no record rather than a broken one.
    InfoJson broken = listener;
    // The byte 0xFF cannot occur in UTF-8, so this session id has no valid JSON form. The caller
    // sees an empty text and must treat it as a failure, because an empty text does not parse as a
    // record either.
    broken.session_id = "\xff";
    EXPECT_EQ(info_text(broken, true), "");
}

struct InvalidCase {
    std::string name;
    std::string text;
};

TEST(ParseInfo, RejectsBrokenRecords) {
    // A case made with with_member or object_with leaves the other members valid, so the refusal
    // comes from the altered part. Numbers are judged by their spelling as well as their value:
    // 42.0 and 1e3 are whole but refused, and 4294967296 is one more than 32 bits can hold. A
    // repeated key is refused even when both values are null, so duplicates have to be tracked by
    // key and not by whether the field already has a value.
    std::vector<InvalidCase> cases = {
        // pid
        {"pid null", with_member("pid", "null")},
        {"pid negative", with_member("pid", "-1")},
        {"pid with a fraction", with_member("pid", "42.5")},
        {"pid a whole fraction", with_member("pid", "42.0")},
        {"pid in exponent form", with_member("pid", "1e3")},
        {"pid in capital exponent form", with_member("pid", "1E3")},
        {"pid one above the 32-bit limit", with_member("pid", "4294967296")},
        {"pid beyond 64 bits", with_member("pid", "123456789012345678901234567890")},
        {"pid a boolean", with_member("pid", "true")},
        {"pid an array", with_member("pid", "[1]")},
        {"pid an object", with_member("pid", R"({"n":1})")},
        {"pid with a plus sign", with_member("pid", "+1")},
        {"pid with a leading zero", with_member("pid", "042")},
        {"pid in hexadecimal", with_member("pid", "0x10")},
        // parent_pid
        {"parent_pid negative", with_member("parent_pid", "-1")},
        {"parent_pid a fraction", with_member("parent_pid", "1.5")},
        {"parent_pid in exponent form", with_member("parent_pid", "2e1")},
        {"parent_pid a string", with_member("parent_pid", R"("12")")},
        {"parent_pid above the limit", with_member("parent_pid", "4294967296")},
        {"parent_pid a boolean", with_member("parent_pid", "false")},
        {"parent_pid an object", with_member("parent_pid", "{}")},
        // state
        {"state with a capital letter", with_member("state", R"("Listener")")},
        {"state in capitals", with_member("state", R"("LIVE")")},
        {"state naming no enumerator", with_member("state", R"("sleeping")")},
        {"state empty", with_member("state", R"("")")},
        {"state null", with_member("state", "null")},
        {"state a number", with_member("state", "1")},
        {"state an array", with_member("state", R"(["listener"])")},
        {"state object with a non-null value", with_member("state", R"({"listener":1})")},
        {"state object with an object value", with_member("state", R"({"listener":{}})")},
        {"state object with a capitalised key", with_member("state", R"({"Listener":null})")},
        {"state object empty", with_member("state", "{}")},
        {"state object with two keys", with_member("state", R"({"listener":null,"live":null})")},
        // required strings of the wrong type
        {"owl_id null", with_member("owl_id", "null")},
        {"started a number", with_member("started", "5")},
        {"mode an array", with_member("mode", R"(["tcp"])")},
        {"session_id an object", with_member("session_id", R"({"id":"s"})")},
        {"owl_id a boolean", with_member("owl_id", "false")},
        // optional strings of the wrong type
        {"parent_id a number", with_member("parent_id", "5")},
        {"agent_id a boolean", with_member("agent_id", "true")},
        {"agent_id an object", with_member("agent_id", "{}")},
        // duplicates
        {"pid twice with the same value", object_with(Changes{}, R"(,"pid":4242)")},
        {"owl_id twice", object_with(Changes{}, R"(,"owl_id":"owl-a")")},
        {"state twice", object_with(Changes{}, R"(,"state":"live")")},
        {"parent_pid twice", object_with({{"parent_pid", "1"}}, R"(,"parent_pid":1)")},
        {"parent_pid twice as null", object_with({{"parent_pid", "null"}}, R"(,"parent_pid":null)")},
        {"agent_id twice", object_with({{"agent_id", R"("a")"}}, R"(,"agent_id":"b")")},
        {"parent_id twice", object_with({{"parent_id", "null"}}, R"(,"parent_id":"p")")},
        // surroundings
        {"byte-order mark", "\xEF\xBB\xBF" + plain_record},
        {"trailing text", plain_record + "x"},
        {"trailing second object", plain_record + plain_record},
        {"trailing comma", plain_record + ","},
        {"trailing NUL", plain_record + std::string(1, '\0')},
        {"NUL then garbage", plain_record + std::string(1, '\0') + "garbage"},
        {"leading text", "x" + plain_record},
        {"form feed before", "\f" + plain_record},
        {"vertical tab after", plain_record + "\v"},
        {"no-break space after", plain_record + "\xC2\xA0"},
        {"a comment", "/* c */" + plain_record},
        {"trailing comma inside", object_with(Changes{}, ",")},
        {"unquoted key", R"({owl_id:"a"})"},
        {"single quotes", "{'owl_id':'a'}"},
        // top level
        {"empty text", ""},
        {"only white space", " \n"},
        {"null", "null"},
        {"a number", "4242"},
        {"a string", R"("owl-a")"},
        {"a boolean", "true"},
        {"an array holding the object", "[" + plain_record + "]"},
        {"truncated object", plain_record.substr(0, plain_record.size() - 1)},
        // encoding
        {"invalid UTF-8 in a value", with_member("mode", "\"t\xFF\"")},
        {"invalid UTF-8 in an ignored value", with_member("extra", "\"\xC0\xAF\"")},
        {"invalid UTF-8 after the value", plain_record + " \xFF"},
        {"an escaped lone surrogate", with_member("mode", R"("\ud800")")},
        {"a raw control character in a string", with_member("mode", "\"a\tb\"")},
        // the array form
        {"array form with eight values", R"(["owl-a","s","tcp",1,"s-1","listener",null,null])"},
        {"array form with six values", R"(["owl-a","s","tcp",1,"s-1","listener"])"},
        {"array form with ten values", R"(["owl-a","s","tcp",1,"s-1","listener",null,null,null,null])"},
        {"array form with a null required value", R"([null,"s","tcp",1,"s-1","listener",null,null,null])"},
        {"array form with the values out of order", R"(["owl-a","s","tcp","s-1",1,"listener",null,null,null])"},
        {"array form with a bad state", R"(["owl-a","s","tcp",1,"s-1","Live",null,null,null])"},
        {"array form with a nested array", R"(["owl-a","s","tcp",1,"s-1","listener",null,null,[]])"},
        {"empty array", "[]"},
        {"empty object", "{}"},
    };
    // Adds one case for each required key, dropping it and keeping the other five, so a key added
    // to required_members is covered here without a new row.
    for (const auto& [key, value] : required_members) {
        cases.push_back({"missing " + key, object_with({{key, std::nullopt}})});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text);
        // The result only says that there is no record; these tests do not tell one cause of
        // refusal from another.
        EXPECT_FALSE(parse_info(c.text).has_value());
    }
}

TEST(ParseInfo, DeeplyNestedIgnoredValueIsSkipped) {
    // The skipped value is walked without recursion in our code; deep nesting
    // must neither crash nor confuse the key bookkeeping.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const auto parsed = parse_info(with_member("extra", deep));
    ASSERT_TRUE(parsed.has_value());
    // The nested value is the last member, so this shows that skipping it left the pid read
    // earlier untouched.
    EXPECT_EQ(parsed->pid, PidValue(std::uint32_t{4242}));
}

class ReadInfo : public ::testing::Test {
protected:
    TempHome home;
    // Only a path: the directory does not exist until a test creates it. It is built from `home`,
    // which must stay declared first.
    std::filesystem::path perch = home.perch("owl-a");
};

// Covers both stages of absence, first no perch at all and then a perch without info.json. The two
// pid readers must report nothing in the same way and not a default such as 0.
TEST_F(ReadInfo, MissingFileOrPerchYieldsNothing) {
    EXPECT_FALSE(read_info(perch).has_value());
    std::filesystem::create_directories(perch);
    EXPECT_FALSE(read_info(perch).has_value());
    EXPECT_FALSE(read_pid(perch).has_value());
    EXPECT_FALSE(read_parent_pid(perch).has_value());
}

// On POSIX a directory can be opened for reading and only the read itself fails, so a successful
// open does not yet mean that there is a record.
TEST_F(ReadInfo, DirectoryNamedInfoJsonYieldsNothing) {
    std::filesystem::create_directories(perch / "info.json");
    EXPECT_FALSE(read_info(perch).has_value());
}

TEST_F(ReadInfo, ReadsPidAndParentPid) {
    write_text(perch / "info.json", with_member("parent_pid", "77"));
    EXPECT_EQ(read_pid(perch), 4242U);
    EXPECT_EQ(read_parent_pid(perch), 77U);
}

// A pid stored as text is never converted, even when it consists of digits. The record itself is
// still valid, so read_info succeeds and the parent's pid remains available.
TEST_F(ReadInfo, TextPidIsNoPid) {
    write_text(perch / "info.json", object_with({{"pid", R"("4242")"}, {"parent_pid", "77"}}));
    ASSERT_TRUE(read_info(perch).has_value());
    EXPECT_FALSE(read_pid(perch).has_value());
    EXPECT_EQ(read_parent_pid(perch), 77U);
}

// Both pids are well formed here, but the capital letter in "Live" makes the state invalid. One
// bad member discards the whole record, so neither pid may be salvaged from it.
TEST_F(ReadInfo, InvalidRecordYieldsNoPids) {
    write_text(perch / "info.json", object_with({{"parent_pid", "77"}, {"state", R"("Live")"}}));
    EXPECT_FALSE(read_pid(perch).has_value());
    EXPECT_FALSE(read_parent_pid(perch).has_value());
}

// Guards against caching: the pid has to follow the file from 4242 to 99 and then vanish with it.
// A remembered value would keep reporting a process that the perch no longer names.
TEST_F(ReadInfo, FileIsReadAgainOnEveryCall) {
    write_text(perch / "info.json", plain_record);
    EXPECT_EQ(read_pid(perch), 4242U);
    write_text(perch / "info.json", with_member("pid", "99"));
    EXPECT_EQ(read_pid(perch), 99U);
    std::filesystem::remove(perch / "info.json");
    EXPECT_FALSE(read_pid(perch).has_value());
}

}  // namespace
}  // namespace qov
