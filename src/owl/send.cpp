#include "owl/send.h"

#include "common/home.h"
#include "owl/delivery.h"
#include "owl/message_frame.h"
#include "platform/utf8.h"

#include <string>
#include <utility>

namespace qov {

namespace {

// Refused before anything is looked at: a frame or spool row made of these
// would carry a forged sender or be cut short by its readers.
Result<void> refuse_forged_parts(std::string_view target, std::string_view from, std::string_view body) {
    if (target.find('\0') != std::string_view::npos) {
        return std::unexpected(Error(ErrorKind::invalid_argument, "the target holds a NUL character"));
    }
    return check_frame_parts(from, trim_white_space(body));
}

}  // namespace

std::optional<Result<SendOutcome>> send_answer_without_home(std::string_view target, std::string_view from,
                                                            std::string_view body) {
    if (auto refused = refuse_forged_parts(target, from, body); !refused) {
        return Result<SendOutcome>(std::unexpected(std::move(refused.error())));
    }
    // A target that names no perch needs no home.
    if (!is_plain_name(target)) {
        return Result<SendOutcome>(SendOutcome{std::string(target), SendStatus::NoPerch, false});
    }
    return std::nullopt;
}

Result<SendOutcome> send_to_local_owl(const Layout& layout, std::string_view target, std::string_view from,
                                      std::string_view body, bool online) {
    SendOutcome outcome{std::string(target), SendStatus::NoPerch, false};
    const std::string_view trimmed = trim_white_space(body);
    if (trimmed.empty()) {
        outcome.status = SendStatus::EmptyMessage;
        return outcome;
    }

    auto road = deliver_message(layout, target, from, trimmed);
    if (!road) return std::unexpected(std::move(road.error()));
    // Sent promises the owl has the message now; a listener that refused the
    // connection or never acknowledged gave no such promise.
    const bool sent = online && *road != DeliveryRoad::spool_after_listener_missed;
    outcome.status = sent ? SendStatus::Sent : SendStatus::Queued;
    outcome.queued = !sent;
    return outcome;
}

}  // namespace qov
