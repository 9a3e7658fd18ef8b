#include "owl/send.h"

#include "common/home.h"
#include "common/liveness.h"
#include "platform/utf8.h"

namespace qov {

std::expected<SendOutcome, std::string> send_result(std::string_view target, std::string_view from,
                                                    std::string_view body) {
    // Refused before anything is looked at: a frame or spool row made of these
    // would carry a forged sender or be cut short by its readers.
    if (target.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("the target holds a NUL character"));
    }
    if (auto checked = check_frame_parts(from, trim_white_space(body)); !checked) {
        return std::unexpected(checked.error().text());
    }

    SendOutcome outcome{std::string(target), SendStatus::NoPerch, false};
    if (!is_plain_name(target)) return outcome;

    // The order of the tests is fixed: online first, the perch only for an
    // offline target, the body last.
    const auto ready = ready_path(target);
    if (!ready) return std::unexpected(ready.error());
    bool online = false;
    if (path_exists(*ready)) {
        const auto perch_online = is_perch_online(target);
        if (!perch_online) return std::unexpected(perch_online.error());
        online = *perch_online;
    }
    if (!online) {
        const auto perch = perch_dir(target);
        if (!perch) return std::unexpected(perch.error());
        if (!path_exists(*perch)) return outcome;
    }

    const std::string_view trimmed = trim_white_space(body);
    if (trimmed.empty()) {
        outcome.status = SendStatus::EmptyMessage;
        return outcome;
    }

    if (auto delivered = deliver_message(target, from, trimmed); !delivered) {
        return std::unexpected(delivered.error());
    }
    outcome.status = online ? SendStatus::Sent : SendStatus::Queued;
    outcome.queued = !online;
    return outcome;
}

}  // namespace qov
