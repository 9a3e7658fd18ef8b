// Outcome records carry texts from everywhere: owl ids from directory names,
// message targets from the command line, details with file names. Whatever
// they hold, the JSON written must parse back to the same values with the keys
// in record order, and a text that is not valid UTF-8 must give an error
// value instead of broken JSON or a crash.

#include "fuzz_check.h"
#include "owl/message_outcomes.h"
#include "owl/owl_outcomes.h"
#include "owl/upkeep_outcomes.h"
#include "platform/utf8.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qov::fuzzing::require;
using Json = nlohmann::ordered_json;

// Collects whether every text put into a record is valid UTF-8.
class RecordMaker {
public:
    // Keeps a reference, so the provider must outlive the maker. Both draw from the same input,
    // and once it is used up the draws give empty texts, zeros, false and the first choice.
    explicit RecordMaker(FuzzedDataProvider& provider) : provider_(provider) {}

    // Draws up to 24 bytes. One invalid text turns valid_ false for good, so all_valid speaks for
    // the whole record and must be asked after its last text is drawn.
    std::string text() {
        std::string value = provider_.ConsumeRandomLengthString(24);
        valid_ = valid_ && qov::is_valid_utf8(value);
        return value;
    }
    bool flag() { return provider_.ConsumeBool(); }
    template <typename Number>
    Number number() {
        return provider_.ConsumeIntegral<Number>();
    }
    // The list must not be empty: size() - 1 would wrap round and the index could point far
    // outside it.
    template <typename Enumeration>
    Enumeration choice(std::initializer_list<Enumeration> values) {
        return *(values.begin() + provider_.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1));
    }
    std::size_t count() { return provider_.ConsumeIntegralInRange<std::size_t>(0, 4); }
    bool all_valid() const { return valid_; }

private:
    FuzzedDataProvider& provider_;
    bool valid_ = true;
};

// The written text parsed back; nothing is accepted silently: a parse error
// or a key out of place ends the run.
Json parsed(const qov::JsonResult& written, const RecordMaker& maker) {
    // One bad text anywhere must make the whole record fail. The null returned tells the caller
    // that there are no values left to compare.
    if (!maker.all_valid()) {
        require(!written.has_value(), "a text that is not UTF-8 gives an error value");
        return nullptr;
    }
    require(written.has_value(), "valid texts always give JSON");
    Json value;
    try {
        value = Json::parse(*written);
    } catch (const Json::exception&) {
        // This aborts, so a value that failed to parse never reaches the comparison below. That
        // comparison relies on ordered_json, which keeps the keys as they were written; the plain
        // json type would sort them.
        require(false, "the JSON written parses back");
    }
    // Written again from the parsed value, the text is the same: compact,
    // nothing escaped that needs no escape, keys in the same order.
    require(value.dump() == *written, "the JSON is in compact form");
    return value;
}

// The size is compared first because the loop steps through both lists together and would
// otherwise run past the end of keys. Callers run this before reading a value, since looking up a
// missing key in a const document is undefined.
void require_keys(const Json& object, std::initializer_list<std::string_view> keys) {
    require(object.is_object() && object.size() == keys.size(), "every key of the record, no other");
    auto key = keys.begin();
    for (const auto& item : object.items()) require(item.key() == *key++, "keys in record order");
}

void check_send(RecordMaker& maker) {
    // Braces evaluate their parts from left to right, so the same input draws the same record each
    // time and a crash can be replayed.
    const qov::SendOutcome outcome{maker.text(),
                                   maker.choice({qov::SendStatus::Sent, qov::SendStatus::Queued,
                                                 qov::SendStatus::NoPerch, qov::SendStatus::EmptyMessage}),
                                   maker.flag()};
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"target", "status", "queued"});
    require(json["target"] == outcome.target && json["status"] == qov::to_text(outcome.status) &&
                json["queued"] == outcome.queued,
            "send outcome values");
}

void check_ring(RecordMaker& maker) {
    qov::RingOutcome outcome{maker.text(),
                             maker.choice({qov::RingStatus::SentAndReplied, qov::RingStatus::Queued,
                                           qov::RingStatus::NoPerch, qov::RingStatus::EmptyMessage}),
                             std::nullopt};
    // The reply is drawn before the JSON is written, so its validity counts too. An empty reply is
    // still a reply and must come back as "", not as null.
    if (maker.flag()) outcome.reply = maker.text();
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"target", "status", "reply"});
    require(json["target"] == outcome.target && json["status"] == qov::to_text(outcome.status), "ring outcome values");
    require(outcome.reply ? json["reply"] == *outcome.reply : json["reply"].is_null(), "ring reply or null");
}

void check_whoami(RecordMaker& maker) {
    const qov::WhoamiOutcome outcome{maker.text(), maker.flag()};
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"owl_id", "is_live"});
    require(json["owl_id"] == outcome.owl_id && json["is_live"] == outcome.is_live, "whoami outcome values");
}

// Rows are matched by position, so the JSON must keep the order of the vector as well as its
// values.
void require_rows(const Json& rows, const std::vector<qov::AgentInfo>& infos) {
    require(rows.is_array() && rows.size() == infos.size(), "one row per agent");
    for (std::size_t i = 0; i < infos.size(); ++i) {
        require_keys(rows[i], {"id", "pending", "state", "online", "is_live"});
        // pending is drawn from the full 64-bit range. A writer going through a double would turn
        // 9007199254740993 into 9007199254740992 and fail here.
        require(rows[i]["id"] == infos[i].id && rows[i]["pending"].get<std::uint64_t>() == infos[i].pending &&
                    rows[i]["state"] == infos[i].state && rows[i]["online"] == infos[i].online &&
                    rows[i]["is_live"] == infos[i].is_live,
                "agent row values");
    }
}

void check_list(RecordMaker& maker) {
    qov::ListOutcome outcome;
    // Fills both lists in turn with up to four rows each, so that either can be empty while the
    // other is not.
    for (auto* rows : {&outcome.online, &outcome.offline}) {
        // Counting down draws the length once; a call to count() in the loop condition would draw
        // a new one on each pass.
        for (std::size_t i = maker.count(); i > 0; --i) {
            rows->push_back({maker.text(), maker.number<std::uint64_t>(), maker.text(), maker.flag(), maker.flag()});
        }
    }
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"online", "offline"});
    require_rows(json["online"], outcome.online);
    require_rows(json["offline"], outcome.offline);
}

void check_stop(RecordMaker& maker) {
    qov::StopOutcome outcome;
    for (std::size_t i = maker.count(); i > 0; --i) outcome.stopped.push_back(maker.text());
    // The mode is drawn apart from the list, so Single may come with no ids or with four. The
    // writer has to carry such a pair as it stands.
    outcome.mode = maker.choice({qov::StopMode::Single, qov::StopMode::All});
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"stopped", "mode"});
    require(json["stopped"].is_array() && json["stopped"].get<std::vector<std::string>>() == outcome.stopped &&
                json["mode"] == qov::to_text(outcome.mode),
            "stop outcome values");
}

void check_doctor(RecordMaker& maker) {
    qov::DoctorOutcome outcome;
    for (std::size_t i = maker.count(); i > 0; --i) {
        outcome.checks.push_back({maker.text(), maker.text(), maker.text()});
    }
    // The counters are not derived from the checks drawn above: two checks may come with a
    // pass_count of 4000000000, and the JSON must show that number, not a recount.
    outcome.pass_count = maker.number<std::uint32_t>();
    outcome.warn_count = maker.number<std::uint32_t>();
    outcome.fail_count = maker.number<std::uint32_t>();
    const Json json = parsed(qov::to_json(outcome), maker);
    if (json.is_null()) return;
    require_keys(json, {"checks", "pass_count", "warn_count", "fail_count"});
    require(json["checks"].is_array() && json["checks"].size() == outcome.checks.size(), "one row per check");
    for (std::size_t i = 0; i < outcome.checks.size(); ++i) {
        // The status of a check is free text here, unlike the enumerations of the other records,
        // so it is compared directly and needs no to_text.
        const Json& row = json["checks"][i];
        require_keys(row, {"name", "status", "detail"});
        require(row["name"] == outcome.checks[i].name && row["status"] == outcome.checks[i].status &&
                    row["detail"] == outcome.checks[i].detail,
                "check row values");
    }
    require(json["pass_count"].get<std::uint32_t>() == outcome.pass_count &&
                json["warn_count"].get<std::uint32_t>() == outcome.warn_count &&
                json["fail_count"].get<std::uint32_t>() == outcome.fail_count,
            "doctor counters");
}

}  // namespace

// Each input exercises one kind of record. An empty input picks case 0 and gives a send outcome
// with an empty target, status Sent and queued false.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    RecordMaker maker(provider);
    // The upper bound must grow with the cases: a case 6 would not be reached while the range ends
    // at 5.
    switch (provider.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: check_send(maker); break;
        case 1: check_ring(maker); break;
        case 2: check_whoami(maker); break;
        case 3: check_list(maker); break;
        case 4: check_stop(maker); break;
        case 5: check_doctor(maker); break;
    }
    return 0;
}
