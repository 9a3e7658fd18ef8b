#pragma once

// The outcomes of the commands about owls themselves: list, whoami, listen.
// Plain values whose only text form is compact JSON, keys in declaration
// order.

#include "owl/json_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qov {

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

// `owl listen`: the owl is online at `address` (the form send parses).
struct ListenOutcome {
    std::string owl_id;
    std::string address;
    std::uint32_t pid = 0;
};

JsonResult to_json(const WhoamiOutcome& outcome);
JsonResult to_json(const ListOutcome& outcome);
JsonResult to_json(const RemoteListOutcome& outcome);
JsonResult to_json(const ListenOutcome& outcome);

}  // namespace qov
