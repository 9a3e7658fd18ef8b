// info.json as owl processes (or a half-finished rewrite, or a stranger) leave
// it. The streaming reader is compared with a second reading of the same text
// through nlohmann's document parser: both must accept the same records and
// yield the same values, and neither may crash on anything.

#include "common/perch_info.h"
#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qov::InfoJson;
using qov::OwlState;
using qov::fuzzing::require;
using Json = nlohmann::json;

using qov::info_keys;
using qov::InfoField;

// The state names that the reference reading accepts, each with the value the streaming reader
// must yield for it. A state added to the reader needs a row here too, or a valid record would be
// reported as a broken property.
constexpr std::array<std::pair<std::string_view, OwlState>, 7> states = {{{"listener", OwlState::Listener},
                                                                          {"capsule", OwlState::Capsule},
                                                                          {"live", OwlState::Live},
                                                                          {"psyche", OwlState::Psyche},
                                                                          {"spine", OwlState::Spine},
                                                                          {"touch", OwlState::Touch},
                                                                          {"working", OwlState::Working}}};

// Reads a number as an unsigned 32-bit id: 4294967295 is taken, 4294967296 is refused, and so is
// 7.0, which nlohmann stores as a float. The range is checked before the cast, which would
// otherwise wrap the value into some other id.
std::optional<std::uint32_t> process_id(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(number);
    }
    // nlohmann stores a number written with a minus sign as signed, so -1 is refused here, while
    // -0 arrives as 0 and is accepted.
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::optional<OwlState> state_named(const std::string& name) {
    for (const auto& [text, state] : states) {
        if (text == name) return state;
    }
    return std::nullopt;
}

// One field's value by the record's rules, written into `record`.
bool take_field(std::size_t field, const Json& value, InfoJson& record) {
    const auto text = [&](std::string& target) {
        if (!value.is_string()) return false;
        target = value.get<std::string>();
        return true;
    };
    // A null is accepted and leaves the target as it was, which is empty in a fresh record. A
    // wrong type returns false, and the caller then refuses the whole record.
    const auto optional_text = [&](std::optional<std::string>& target) {
        if (value.is_null()) return true;
        if (!value.is_string()) return false;
        target = value.get<std::string>();
        return true;
    };
    switch (info_keys[field].field) {
        case InfoField::OwlId: return text(record.owl_id);
        case InfoField::Started: return text(record.started);
        case InfoField::Mode: return text(record.mode);
        // A pid may be a number or a text. The text "12" stays a text, and a number outside the
        // 32-bit range falls through to the string test and is refused there.
        case InfoField::Pid: {
            if (const auto pid = process_id(value)) {
                record.pid = *pid;
                return true;
            }
            if (!value.is_string()) return false;
            record.pid = value.get<std::string>();
            return true;
        }
        case InfoField::SessionId: return text(record.session_id);
        // A state is a plain name such as "live", or an object with that name as its one key and
        // null as its value: {"live": null}. The document has already merged repeated keys, so
        // {"live": null, "live": null} looks valid here and has to be caught by reference_reading.
        case InfoField::State: {
            std::optional<OwlState> state;
            if (value.is_string()) {
                state = state_named(value.get<std::string>());
            } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
                state = state_named(value.begin().key());
            }
            if (!state) return false;
            record.state = *state;
            return true;
        }
        case InfoField::ParentPid: {
            if (value.is_null()) return true;
            const auto pid = process_id(value);
            if (!pid) return false;
            record.parent_pid = *pid;
            return true;
        }
        case InfoField::ParentId: return optional_text(record.parent_id);
        case InfoField::AgentId: return optional_text(record.agent_id);
    }
    return false;
}

std::optional<InfoJson> reference_reading(std::string_view text) {
    // nlohmann's parser skips a leading UTF-8 byte order mark and takes a NUL byte for the end of
    // the input, so without this check it would accept texts that count as invalid here.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;

    // The document keeps only the last of a duplicated key, so keys are
    // watched as the parser meets them: the record's own keys (depth 1) and
    // the keys of the object that is the value of `state`, found as the
    // object opened after the key "state" or as the sixth array element.
    std::vector<std::string> record_keys;
    // Key lists are added in the order the objects open and stay after an object closes, so an
    // index names one object for the whole parse. open_objects is the stack of indexes still open.
    // In {"mode":"a","state":{"live":null}} the record is index 0 and the state object is index 1.
    std::vector<std::vector<std::string>> object_keys;
    std::vector<std::size_t> open_objects;
    std::optional<std::size_t> state_object;
    std::size_t array_elements = 0;
    bool duplicate_state_key = false;
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (event == Event::object_start) {
            // The start of an object is reported with the depth around it: 0 for the record
            // itself, 1 for a value directly inside it. At depth 1 the last record key is
            // therefore the one this object belongs to.
            const bool after_state_key = depth == 1 && !record_keys.empty() && record_keys.back() == "state";
            // In the array form no key is met at depth 1, and five elements have ended when the
            // sixth opens. The 5 must match the place of the state field in info_keys.
            const bool sixth_element = depth == 1 && record_keys.empty() && array_elements == 5;
            if (after_state_key || sixth_element) state_object = object_keys.size();
            open_objects.push_back(object_keys.size());
            object_keys.emplace_back();
        } else if (event == Event::key) {
            const auto name = parsed.get<std::string>();
            if (depth == 1) record_keys.push_back(name);
            auto& keys = object_keys[open_objects.back()];
            // Keys of objects nested deeper inside the state have another index and are not
            // compared. Until a state object is found, the empty optional equals no index.
            if (state_object == open_objects.back()) {
                for (const auto& seen : keys) duplicate_state_key = duplicate_state_key || seen == name;
            }
            keys.push_back(name);
        } else if (event == Event::object_end) {
            open_objects.pop_back();
            // Elements are counted when they end, so the count seen at an object's start leaves
            // that object out.
            if (depth == 1) ++array_elements;
        } else if ((event == Event::value || event == Event::array_end) && depth == 1) {
            ++array_elements;
        }
        // Returning false would drop the value from the document.
        return true;
    };

    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::exception&) {
        return std::nullopt;
    }

    InfoJson record;
    if (document.is_object()) {
        std::array<bool, info_keys.size()> seen{};
        for (std::size_t field = 0; field < info_keys.size(); ++field) {
            const auto found = document.find(std::string(info_keys[field].name));
            if (found == document.end()) continue;
            seen[field] = true;
            // A known key with a wrong value refuses the record even when the field is not a
            // required one.
            if (!take_field(field, *found, record)) return std::nullopt;
        }
        for (std::size_t field = 0; field < info_keys.size(); ++field) {
            if (info_keys[field].required && !seen[field]) return std::nullopt;
        }
        // Duplicates of unknown keys are ignored with their values; the
        // record's own keys may appear once only.
        for (std::size_t i = 0; i < record_keys.size(); ++i) {
            bool known = false;
            for (const auto& key : info_keys) known = known || key.name == record_keys[i];
            if (!known) continue;
            // Equal values make no difference: {"mode":"a","mode":"a"} is refused as well.
            for (std::size_t j = i + 1; j < record_keys.size(); ++j) {
                if (record_keys[i] == record_keys[j]) return std::nullopt;
            }
        }
        if (duplicate_state_key) return std::nullopt;
        return record;
    }
    if (document.is_array()) {
        // In the array form the position stands for the key, so an optional field may be null but
        // cannot be left out.
        if (document.size() != info_keys.size()) return std::nullopt;
        for (std::size_t field = 0; field < info_keys.size(); ++field) {
            if (!take_field(field, document[field], record)) return std::nullopt;
        }
        if (duplicate_state_key) return std::nullopt;
        return record;
    }
    return std::nullopt;
}

// A field added to InfoJson needs a comparison here and a case in take_field, or a difference in
// it goes unnoticed.
bool same_record(const InfoJson& left, const InfoJson& right) {
    return left.owl_id == right.owl_id && left.started == right.started && left.mode == right.mode &&
           left.pid == right.pid && left.session_id == right.session_id && left.state == right.state &&
           left.parent_pid == right.parent_pid && left.parent_id == right.parent_id && left.agent_id == right.agent_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = qov::parse_info(text);
    const auto expected = reference_reading(text);
    require(record.has_value() == expected.has_value(), "the reader accepts exactly the valid records");
    // The check above aborts when just one side holds a value, so expected can be dereferenced
    // here.
    if (record) require(same_record(*record, *expected), "an accepted record holds the values of the text");
    return 0;
}
