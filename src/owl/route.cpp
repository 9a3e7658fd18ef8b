#include "owl/route.h"

#include "common/liveness.h"
#include "owl/bridge/remote_address.h"
#include "owl/bridge/remote_send.h"
#include "owl/send.h"
#include "platform/files.h"

#include <string>
#include <utility>

namespace qov {

Result<SendOutcome> send_result(const Layout& layout, std::string_view target, std::string_view from,
                                std::string_view body) {
    if (auto answer = send_answer_without_home(target, from, body)) return std::move(*answer);

    // The order of the tests is fixed: online first, the perch only for an
    // offline target, the body last.
    const bool online = is_perch_online(layout, target);
    if (!online && !platform::path_exists(layout.perch(target))) {
        // ID@MACHINE is an owl of another machine, unless a perch of that
        // exact name lives here.
        if (const auto remote = parse_remote_address(target)) return send_remote(layout, *remote, target, from, body);
        return SendOutcome{std::string(target), SendStatus::NoPerch, false};
    }
    return send_to_local_owl(layout, target, from, body, online);
}

}  // namespace qov
