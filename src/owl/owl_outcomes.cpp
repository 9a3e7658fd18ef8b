#include "owl/outcomes.h"

#include "owl/json_text.h"

namespace qov {

namespace {

Json row(const AgentInfo& info) {
    return Json{{"id", info.id},
                {"pending", info.pending},
                {"state", info.state},
                {"online", info.online},
                {"is_live", info.is_live}};
}

Json rows(const std::vector<AgentInfo>& infos) {
    Json list = Json::array();
    for (const auto& info : infos) list.push_back(row(info));
    return list;
}

}  // namespace

const char* to_text(SendStatus status) {
    switch (status) {
        case SendStatus::Sent: return "sent";
        case SendStatus::Queued: return "queued";
        case SendStatus::NoPerch: return "no_perch";
        case SendStatus::EmptyMessage: return "empty_message";
    }
    return "";
}

const char* to_text(RingStatus status) {
    switch (status) {
        case RingStatus::SentAndReplied: return "sent_and_replied";
        case RingStatus::Queued: return "queued";
        case RingStatus::NoPerch: return "no_perch";
        case RingStatus::EmptyMessage: return "empty_message";
    }
    return "";
}

const char* to_text(StopMode mode) {
    switch (mode) {
        case StopMode::Single: return "single";
        case StopMode::All: return "all";
    }
    return "";
}

JsonResult to_json(const SendOutcome& outcome) {
    return dump_json(Json{{"target", outcome.target}, {"status", to_text(outcome.status)}, {"queued", outcome.queued}});
}

JsonResult to_json(const RingOutcome& outcome) {
    Json json{{"target", outcome.target}, {"status", to_text(outcome.status)}};
    json["reply"] = outcome.reply ? Json(*outcome.reply) : Json(nullptr);
    return dump_json(json);
}

JsonResult to_json(const WhoamiOutcome& outcome) {
    return dump_json(Json{{"owl_id", outcome.owl_id}, {"is_live", outcome.is_live}});
}

JsonResult to_json(const ListOutcome& outcome) {
    return dump_json(Json{{"online", rows(outcome.online)}, {"offline", rows(outcome.offline)}});
}

JsonResult to_json(const RemoteListOutcome& outcome) {
    Json remote = Json::array();
    for (const auto& owl : outcome.remote) {
        remote.push_back(Json{{"id", owl.id}, {"machine", owl.machine}, {"online", owl.online}});
    }
    return dump_json(Json{
        {"online", rows(outcome.here.online)}, {"offline", rows(outcome.here.offline)}, {"remote", std::move(remote)}});
}

JsonResult to_json(const StopOutcome& outcome) {
    return dump_json(Json{{"stopped", outcome.stopped}, {"mode", to_text(outcome.mode)}});
}

JsonResult to_json(const DoctorOutcome& outcome) {
    Json checks = Json::array();
    for (const auto& check : outcome.checks) {
        checks.push_back(Json{{"name", check.name}, {"status", check.status}, {"detail", check.detail}});
    }
    return dump_json(Json{{"checks", std::move(checks)},
                          {"pass_count", outcome.pass_count},
                          {"warn_count", outcome.warn_count},
                          {"fail_count", outcome.fail_count}});
}

}  // namespace qov
