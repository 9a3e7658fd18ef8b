#include "owl/owl_outcomes.h"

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

JsonResult to_json(const ListenOutcome& outcome) {
    return dump_json(Json{{"owl_id", outcome.owl_id}, {"address", outcome.address}, {"pid", outcome.pid}});
}

}  // namespace qov
