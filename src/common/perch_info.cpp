#include "common/perch_info.h"

#include "common/layout.h"
#include "platform/files.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

namespace qov {

namespace {

using Json = nlohmann::json;

using Field = InfoField;

constexpr std::size_t field_count = info_keys.size();

constexpr std::array<OwlState, 7> all_states = {OwlState::Listener, OwlState::Capsule, OwlState::Live,
                                                OwlState::Psyche,   OwlState::Spine,   OwlState::Touch,
                                                OwlState::Working};

// The key's place in the table; nothing for a key the record does not know.
std::optional<std::size_t> key_named(std::string_view name) {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (info_keys[i].name == name) return i;
    }
    return std::nullopt;
}

bool may_be_null(Field field) {
    for (const InfoKey& key : info_keys) {
        if (key.field == field) return key.kind == InfoValueKind::PidOrNull || key.kind == InfoValueKind::TextOrNull;
    }
    return false;
}

std::optional<OwlState> state_named(std::string_view name) {
    for (OwlState state : all_states) {
        if (owl_state_name(state) == name) return state;
    }
    return std::nullopt;
}

constexpr std::uint64_t largest_pid = std::numeric_limits<std::uint32_t>::max();

// Collects the record from nlohmann's event stream. Every handler returns false
// on the first broken rule, which ends the parse at once. Unknown keys are
// skipped together with whatever value they hold, however deeply nested.
class InfoReader : public nlohmann::json_sax<Json> {
public:
    // Valid only when the parse succeeded.
    std::optional<InfoJson> record() const {
        for (std::size_t i = 0; i < field_count; ++i) {
            if (info_keys[i].required && !seen_[i]) return std::nullopt;
        }
        if (form_ == Form::Array && position_ != field_count) return std::nullopt;
        return record_;
    }

    bool null() override {
        if (skipping()) return true;
        if (context_ == Context::StateObjectValue) {
            context_ = Context::StateObjectEnd;
            return true;
        }
        const auto field = take_field();
        if (!field) return false;
        return may_be_null(*field);
    }

    bool boolean(bool) override { return skipping(); }

    bool number_integer(number_integer_t value) override {
        if (skipping()) return true;
        if (value < 0) return false;
        return integer(static_cast<std::uint64_t>(value));
    }

    bool number_unsigned(number_unsigned_t value) override {
        if (skipping()) return true;
        return integer(value);
    }

    // Fractions and exponent forms are never pids, even when their value is whole.
    bool number_float(number_float_t, const string_t&) override { return skipping(); }

    bool string(string_t& value) override {
        if (skipping()) return true;
        const auto field = take_field();
        if (!field) return false;
        switch (*field) {
            case Field::OwlId: record_.owl_id = std::move(value); return true;
            case Field::Started: record_.started = std::move(value); return true;
            case Field::Mode: record_.mode = std::move(value); return true;
            case Field::Pid: record_.pid = std::move(value); return true;
            case Field::SessionId: record_.session_id = std::move(value); return true;
            case Field::State: {
                const auto state = state_named(value);
                if (!state) return false;
                record_.state = *state;
                return true;
            }
            case Field::ParentPid: return false;
            case Field::ParentId: record_.parent_id = std::move(value); return true;
            case Field::AgentId: record_.agent_id = std::move(value); return true;
        }
        return false;
    }

    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (skipping()) return enter_skipped();
        if (context_ == Context::Top) {
            form_ = Form::Object;
            context_ = Context::ObjectKey;
            return true;
        }
        // Below the top, an object is only the one-key form of `state`.
        const auto field = take_field();
        if (field != Field::State) return false;
        resume_ = context_;
        context_ = Context::StateObjectKey;
        return true;
    }

    bool key(string_t& name) override {
        if (skipping()) return true;
        if (context_ == Context::StateObjectKey) {
            const auto state = state_named(name);
            if (!state) return false;
            record_.state = *state;
            context_ = Context::StateObjectValue;
            return true;
        }
        if (context_ != Context::ObjectKey) return false;  // a second key in the state object
        const auto index = key_named(name);
        if (!index) {
            skip_next_value_ = true;
            return true;
        }
        if (seen_[*index]) return false;
        seen_[*index] = true;
        pending_ = info_keys[*index].field;
        return true;
    }

    bool end_object() override {
        if (skipping()) return leave_skipped();
        if (context_ == Context::StateObjectEnd) {
            context_ = resume_;
            return true;
        }
        if (context_ == Context::ObjectKey) {
            context_ = Context::Done;
            return true;
        }
        return false;  // `state` as an empty object
    }

    bool start_array(std::size_t) override {
        if (skipping()) return enter_skipped();
        if (context_ != Context::Top) return false;
        form_ = Form::Array;
        context_ = Context::ArrayValue;
        return true;
    }

    bool end_array() override {
        if (skipping()) return leave_skipped();
        if (context_ != Context::ArrayValue) return false;
        context_ = Context::Done;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Form { None, Object, Array };
    enum class Context { Top, ObjectKey, ArrayValue, StateObjectKey, StateObjectValue, StateObjectEnd, Done };

    // True while inside the value of an unknown key; a scalar value of an
    // unknown key is consumed here without looking at it.
    bool skipping() {
        if (skip_depth_ > 0) return true;
        if (skip_next_value_) {
            skip_next_value_ = false;
            return true;
        }
        return false;
    }

    bool enter_skipped() {
        ++skip_depth_;
        return true;
    }

    bool leave_skipped() {
        --skip_depth_;
        return true;
    }

    // The field that the value now arriving belongs to: the key just read in
    // the object form, the next position in the array form.
    std::optional<Field> take_field() {
        if (context_ == Context::ObjectKey && pending_) {
            const auto field = pending_;
            pending_.reset();
            return field;
        }
        if (context_ == Context::ArrayValue && position_ < field_count) {
            seen_[position_] = true;
            return info_keys[position_++].field;
        }
        return std::nullopt;  // a scalar at the top level, or a tenth array value
    }

    bool integer(std::uint64_t value) {
        const auto field = take_field();
        if (!field || value > largest_pid) return false;
        const auto pid = static_cast<std::uint32_t>(value);
        if (*field == Field::Pid) {
            record_.pid = pid;
            return true;
        }
        if (*field == Field::ParentPid) {
            record_.parent_pid = pid;
            return true;
        }
        return false;
    }

    InfoJson record_;
    std::array<bool, field_count> seen_{};
    Form form_ = Form::None;
    Context context_ = Context::Top;
    Context resume_ = Context::Top;
    std::optional<Field> pending_;
    std::size_t position_ = 0;
    std::size_t skip_depth_ = 0;
    bool skip_next_value_ = false;
};

// A field's value as the record writes it; the kinds that may be null are
// null when the record has no value.
nlohmann::ordered_json field_value(const InfoJson& record, Field field) {
    switch (field) {
        case Field::OwlId: return record.owl_id;
        case Field::Started: return record.started;
        case Field::Mode: return record.mode;
        case Field::Pid: return std::visit([](const auto& pid) { return nlohmann::ordered_json(pid); }, record.pid);
        case Field::SessionId: return record.session_id;
        case Field::State: return owl_state_name(record.state);
        case Field::ParentPid: return record.parent_pid ? nlohmann::ordered_json(*record.parent_pid) : nullptr;
        case Field::ParentId: return record.parent_id ? nlohmann::ordered_json(*record.parent_id) : nullptr;
        case Field::AgentId: return record.agent_id ? nlohmann::ordered_json(*record.agent_id) : nullptr;
    }
    return nullptr;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::string_view owl_state_name(OwlState state) {
    switch (state) {
        case OwlState::Listener: return "listener";
        case OwlState::Capsule: return "capsule";
        case OwlState::Live: return "live";
        case OwlState::Psyche: return "psyche";
        case OwlState::Spine: return "spine";
        case OwlState::Touch: return "touch";
        case OwlState::Working: return "working";
    }
    return "listener";
}

std::string info_text(const InfoJson& record, bool acknowledges) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const InfoKey& key : info_keys) json[std::string(key.name)] = field_value(record, key.field);
    if (acknowledges) {
        json[std::string(acknowledgements_key)] = true;
        json[std::string(message_keys_key)] = true;
    }
    try {
        return json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::optional<InfoJson> parse_info(std::string_view text) {
    // Records are plain ASCII as a rule, which needs no decoding to check.
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !is_valid_utf8(text)) return std::nullopt;
    // nlohmann skips a leading byte-order mark silently; the record forbids it.
    if (text.starts_with(byte_order_mark)) return std::nullopt;
    // nlohmann's lexer also takes a NUL byte for the end of the input, which
    // would let anything after it pass. No valid JSON text holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Strict, as nlohmann's event parser: only space, tab, line feed and
    // carriage return may follow the value.
    InfoReader reader;
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return reader.record();
}

std::optional<InfoJson> read_info(const std::filesystem::path& perch) {
    // Only a regular file is a record: opening a FIFO would block until some
    // writer appeared, and a directory has no content.
    const auto text = platform::read_regular_file(Layout::info_in(perch));
    if (!text) return std::nullopt;
    return parse_info(*text);
}

std::optional<std::uint32_t> read_pid(const std::filesystem::path& perch) {
    const auto info = read_info(perch);
    if (!info) return std::nullopt;
    if (const auto* number = std::get_if<std::uint32_t>(&info->pid)) return *number;
    return std::nullopt;
}

std::optional<std::uint32_t> read_parent_pid(const std::filesystem::path& perch) {
    const auto info = read_info(perch);
    if (!info) return std::nullopt;
    return info->parent_pid;
}

std::optional<AcknowledgingListener> read_acknowledging_listener(const std::filesystem::path& perch) {
    const auto text = platform::read_regular_file(Layout::info_in(perch));
    if (!text) return std::nullopt;
    const auto info = parse_info(*text);
    if (!info) return std::nullopt;
    const auto* pid = std::get_if<std::uint32_t>(&info->pid);
    if (pid == nullptr) return std::nullopt;
    // The record is valid JSON, as parse_info has just checked.
    const auto json = Json::parse(*text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto says = [&json](std::string_view key) {
        const auto found = json.find(key);
        return found != json.end() && found->is_boolean() && found->get<bool>();
    };
    if (!says(acknowledgements_key)) return std::nullopt;
    return AcknowledgingListener{*pid, says(message_keys_key)};
}

}  // namespace qov
