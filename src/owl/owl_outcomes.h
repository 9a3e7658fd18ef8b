#pragma once

// The outcome record of every command and its single text form, compact JSON.
// Field order is declaration order and also the key order of the JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qov {

enum class SendStatus { Sent, Queued, NoPerch, EmptyMessage };
enum class RingStatus { SentAndReplied, Queued, NoPerch, EmptyMessage };
enum class StopMode { Single, All };

struct SendOutcome {
    std::string target;
    SendStatus status = SendStatus::NoPerch;
    bool queued = false;
};

struct RingOutcome {
    std::string target;
    RingStatus status = RingStatus::Queued;
    std::optional<std::string> reply;
};

struct WhoamiOutcome {
    std::string owl_id;
    bool is_live = false;
};

struct AgentInfo {
    std::string id;
    std::uint64_t pending = 0;
    std::string state;
    bool online = false;
    bool is_live = false;
};

struct ListOutcome {
    std::vector<AgentInfo> online;
    std::vector<AgentInfo> offline;
};

// An owl of another machine, as this home's bridge knows it.
struct RemoteOwl {
    std::string id;  // ID@MACHINE
    std::string machine;
    bool online = false;
};

// `list --remote`: the list outcome with the owls of other machines after it.
struct RemoteListOutcome {
    ListOutcome here;
    std::vector<RemoteOwl> remote;
};

struct StopOutcome {
    std::vector<std::string> stopped;
    StopMode mode = StopMode::Single;
};

struct DoctorCheck {
    std::string name;
    std::string status;
    std::string detail;
};

struct DoctorOutcome {
    std::vector<DoctorCheck> checks;
    std::uint32_t pass_count = 0;
    std::uint32_t warn_count = 0;
    std::uint32_t fail_count = 0;
};

const char* to_text(SendStatus status);
const char* to_text(RingStatus status);
const char* to_text(StopMode mode);

// The error is the JSON writer's: a text that is not valid UTF-8 is refused
// rather than written as broken JSON.
using JsonResult = std::expected<std::string, std::string>;

JsonResult to_json(const SendOutcome& outcome);
JsonResult to_json(const RingOutcome& outcome);
JsonResult to_json(const WhoamiOutcome& outcome);
JsonResult to_json(const ListOutcome& outcome);
JsonResult to_json(const RemoteListOutcome& outcome);
JsonResult to_json(const StopOutcome& outcome);
JsonResult to_json(const DoctorOutcome& outcome);

}  // namespace qov
