#include "owl/ring.h"

#include "common/home.h"
#include "common/liveness.h"
#include "common/spool_reading.h"
#include "owl/route.h"
#include "owl/spool_watch.h"

#include <filesystem>
#include <system_error>

namespace qov {

namespace {

namespace fs = std::filesystem;

// The id above which an answer must lie; 0 when the caller has no spool yet.
Result<std::int64_t> newest_message_id(const Layout& layout, const std::string& id) {
    auto spool = OwnSpool::open(layout, id);
    if (!spool) {
        if (spool.error().kind() == ErrorKind::not_found) return 0;
        return std::unexpected(spool.error());
    }
    auto& own = *spool;
    if (!own) return 0;
    return own->newest_id();
}

// The answer is stored by the target through send, which needs the caller's
// perch to be there: an owl without a perch cannot be sent to.
Result<void> ensure_perch(const Layout& layout, const std::string& id) {
    if (auto made = platform::ensure_directory(layout.perch(id)); !made) {
        return std::unexpected(Error::io("cannot create the perch of " + id, made.error().cause()));
    }
    return {};
}

RingStatus ring_status(SendStatus status) {
    switch (status) {
        case SendStatus::Sent: return RingStatus::SentAndReplied;
        case SendStatus::Queued: return RingStatus::Queued;
        case SendStatus::NoPerch: return RingStatus::NoPerch;
        case SendStatus::EmptyMessage: return RingStatus::EmptyMessage;
    }
    return RingStatus::NoPerch;
}

}  // namespace

Result<RingOutcome> ring_result(const Layout& layout, const RingRequest& request) {
    RingOutcome outcome{request.target, RingStatus::NoPerch, std::nullopt};
    if (request.target == request.from) {
        return std::unexpected(Error(ErrorKind::invalid_argument, "an owl cannot ring itself"));
    }
    // Made ready before the message leaves: an answer may come back at once.
    if (is_plain_name(request.target) && is_perch_directory_online(layout.perch(request.target))) {
        if (auto made = ensure_perch(layout, request.from); !made) return std::unexpected(made.error());
    }
    auto newest = newest_message_id(layout, request.from);
    if (!newest) return std::unexpected(newest.error());
    std::optional<SpoolWatch> watch;
    if (path_exists(layout.perch(request.from))) watch.emplace(layout, request.from, request.timeout);

    auto sent = send_result(layout, request.target, request.from, request.body);
    if (!sent) return std::unexpected(std::move(sent.error()));
    outcome.status = ring_status(sent->status);
    if (sent->status != SendStatus::Sent) return outcome;
    // The target came online after the first look: its answer needs a perch.
    if (!watch) {
        if (auto made = ensure_perch(layout, request.from); !made) return std::unexpected(made.error());
        watch.emplace(layout, request.from, request.timeout);
    }

    // Kept open between looks, as inbox does.
    std::optional<OwnSpool> spool;
    for (;;) {
        if (!spool || spool->has_moved()) {
            auto opened = OwnSpool::open(layout, request.from);
            if (!opened) return std::unexpected(opened.error());
            spool = std::move(*opened);
        }
        if (spool) {
            auto answer = spool->take_first_from(request.target, *newest);
            if (!answer) return std::unexpected(answer.error());
            if (auto& message = *answer) {
                outcome.reply = std::move(message->body);
                return outcome;
            }
        }
        if (!watch->wait()) return outcome;
    }
}

}  // namespace qov
