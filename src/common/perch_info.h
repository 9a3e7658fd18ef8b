#pragma once

// The perch record `info.json`, written by owl processes and read strictly:
// anything invalid counts as no record at all.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qov {

enum class OwlState { Listener, Capsule, Live, Psyche, Spine, Touch, Working };

// The lower-case name, as in the file and in list rows.
std::string_view owl_state_name(OwlState state);

// `pid` is an unsigned 32-bit number or any text; only the number is a pid.
using PidValue = std::variant<std::uint32_t, std::string>;

struct InfoJson {
    std::string owl_id;
    std::string started;
    std::string mode;
    PidValue pid;
    std::string session_id;
    OwlState state = OwlState::Listener;
    std::optional<std::uint32_t> parent_pid;
    std::optional<std::string> parent_id;
    std::optional<std::string> agent_id;
};

// The record's keys: the object form names them, the array form lists their
// values in this order. One table for every reader of the record.
enum class InfoField { OwlId, Started, Mode, Pid, SessionId, State, ParentPid, ParentId, AgentId };

// What a key's value may be in JSON.
enum class InfoValueKind {
    Text,        // a string
    Pid,         // an unsigned 32-bit integer, or any string
    State,       // a state's name, or an object whose one key is that name
    PidOrNull,   // an unsigned 32-bit integer, or null
    TextOrNull,  // a string, or null
};

struct InfoKey {
    InfoField field;
    std::string_view name;
    bool required;
    InfoValueKind kind;
};

inline constexpr std::array<InfoKey, 9> info_keys{{
    {InfoField::OwlId, "owl_id", true, InfoValueKind::Text},
    {InfoField::Started, "started", true, InfoValueKind::Text},
    {InfoField::Mode, "mode", true, InfoValueKind::Text},
    {InfoField::Pid, "pid", true, InfoValueKind::Pid},
    {InfoField::SessionId, "session_id", true, InfoValueKind::Text},
    {InfoField::State, "state", true, InfoValueKind::State},
    {InfoField::ParentPid, "parent_pid", false, InfoValueKind::PidOrNull},
    {InfoField::ParentId, "parent_id", false, InfoValueKind::TextOrNull},
    {InfoField::AgentId, "agent_id", false, InfoValueKind::TextOrNull},
}};

inline constexpr std::size_t info_required_key_count =
    static_cast<std::size_t>(std::ranges::count_if(info_keys, &InfoKey::required));

// The record's text, the object form with every key of info_keys in the
// table's order, then "acks": true and "message_keys": true when
// `acknowledges` (see acknowledgements_key and message_keys_key). Empty when
// a text is not valid UTF-8: readers take an empty record for none.
std::string info_text(const InfoJson& record, bool acknowledges);

// Parses the file's text; nothing when any rule is broken.
std::optional<InfoJson> parse_info(std::string_view text);

// Read `<perch>/info.json` afresh; every problem yields nothing.
std::optional<InfoJson> read_info(const std::filesystem::path& perch);
std::optional<std::uint32_t> read_pid(const std::filesystem::path& perch);
std::optional<std::uint32_t> read_parent_pid(const std::filesystem::path& perch);

// The key our listeners add to their record to say that they acknowledge
// every frame once it is stored. Readers of the record that do not know it
// skip it, as they skip every unknown key.
inline constexpr std::string_view acknowledgements_key = "acks";

// The key our listeners add beside it to say that they take a message key
// before a frame and store it with the message.
inline constexpr std::string_view message_keys_key = "message_keys";

// A listener's record that says it acknowledges: its pid, and whether it
// also takes message keys.
struct AcknowledgingListener {
    std::uint32_t pid = 0;
    bool takes_message_keys = false;
};

// What a valid record in object form that holds "acks": true says; nothing
// for every other record, so that a listener whose record is unreadable is
// written to as one that never answers.
std::optional<AcknowledgingListener> read_acknowledging_listener(const std::filesystem::path& perch);

}  // namespace qov
