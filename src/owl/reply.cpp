/*
 * Answers a stored message by looking it up in the owl's own spool, passing its sender to
 * send_result as the target, and acknowledging it only after that send reports Sent or Queued.
 */
#include "owl/reply.h"

#include "common/spool_reading.h"
#include "owl/route.h"

#include <string>

namespace qov {

Result<SendOutcome> reply_result(const Layout& layout, std::string_view owl_id, std::int64_t message_id,
                                 std::string_view body) {
    const std::string id(owl_id);
    const auto no_message = [&] {
        return Error(ErrorKind::not_found, "owl " + id + " has no message " + std::to_string(message_id));
    };
    auto spool = OwnSpool::open(layout, owl_id);
    if (!spool) return std::unexpected(spool.error());
    auto& own = *spool;
    // An open that succeeds but yields no spool is reported like an unknown message id, while a
    // failed open keeps its own error.
    if (!own) return std::unexpected(no_message());
    auto message = own->message(message_id);
    if (!message) return std::unexpected(message.error());
    const auto& found = *message;
    if (!found) return std::unexpected(no_message());
    if (found->from.empty()) {
        return std::unexpected(Error(ErrorKind::invalid_argument,
                                     "message " + std::to_string(message_id) + " names no sender to reply to"));
    }

    auto sent = send_result(layout, found->from, owl_id, body);
    if (!sent) return std::unexpected(std::move(sent.error()));
    // NoPerch and EmptyMessage skip the acknowledgement and are returned as ordinary outcomes, not
    // errors.
    if (sent->status == SendStatus::Sent || sent->status == SendStatus::Queued) {
        const std::int64_t ids[] = {message_id};
        // The answer is already out when this fails, so a caller that retries may send it twice.
        if (auto acked = own->acknowledge(ids); !acked) {
            return std::unexpected(acked.error().with_context(
                "the reply went out, but message " + std::to_string(message_id) + " could not be marked taken"));
        }
    }
    return *sent;
}

}  // namespace qov
