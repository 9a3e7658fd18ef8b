#include "owl/inbox.h"

#include "common/spool_reading.h"
#include "owl/spool_watch.h"

#include <future>
#include <utility>

namespace qov {

namespace {

// A reader whose output is slow to leave (a full pipe) keeps its claim by
// pushing the expiry on at this interval, well inside the claim's lifetime;
// a reader that is killed stops doing so, and its messages come back.
constexpr auto renew_every = claim_lifetime / 3;

// Looks at the spool until `look` finds something or the wait is over. The
// connection stays open between looks, holding no lock: opening a spool
// rewrites its shared-memory file, which a change notification would report
// as news. A spool that appears, or is removed and made again, meanwhile is
// opened as it now is.
template <typename Found, typename Look>
Result<Found> look_until_found(const Layout& layout, const InboxRequest& request, Look look) {
    std::optional<SpoolWatch> watch;
    if (request.wait) watch.emplace(layout, request.owl_id, *request.wait);
    std::optional<OwnSpool> spool;
    for (;;) {
        if (!spool || spool->has_moved()) {
            auto opened = OwnSpool::open(layout, request.owl_id);
            if (!opened) return std::unexpected(opened.error());
            spool = std::move(*opened);
        }
        Found found{};
        if (spool) {
            auto looked = look(*spool);
            if (!looked) return std::unexpected(looked.error());
            found = std::move(*looked);
        }
        if (!found.messages.empty() || !watch || !watch->wait()) return found;
    }
}

}  // namespace

Result<InboxOutcome> inbox_result(const Layout& layout, const InboxRequest& request) {
    auto messages = look_until_found<InboxOutcome>(layout, request, [&](OwnSpool& spool) -> Result<InboxOutcome> {
        auto waiting = spool.waiting(request.after, request.limit);
        if (!waiting) return std::unexpected(waiting.error());
        return InboxOutcome{request.owl_id, std::move(*waiting)};
    });
    // Also when the owl has no spool, and nothing was looked at.
    if (messages) messages->owl_id = request.owl_id;
    return messages;
}

Result<InboxOutcome> take_inbox(const Layout& layout, const InboxRequest& request, const InboxPrinter& print) {
    struct Taken {
        std::vector<SpoolMessage> messages;
        std::optional<OwnSpool> spool;
        SpoolClaim claim;
    };
    auto taken = look_until_found<Taken>(layout, request, [&](OwnSpool& spool) -> Result<Taken> {
        auto claim = spool.claim(request.after, request.limit);
        if (!claim) return std::unexpected(claim.error());
        Taken result;
        result.messages = claim->messages;
        result.claim = std::move(*claim);
        if (!result.messages.empty()) result.spool.emplace(std::move(spool));
        return result;
    });
    if (!taken) return std::unexpected(taken.error());

    InboxOutcome outcome{request.owl_id, std::move(taken->messages)};
    std::optional<OwnSpool>& kept = taken->spool;
    if (!kept) {
        if (!print(outcome)) return std::unexpected(Error(ErrorKind::io, "cannot write the messages"));
        return outcome;
    }

    // The output may block for as long as its reader pleases; the claim is
    // kept alive meanwhile from here, with the lock taken only for a moment.
    OwnSpool& spool = *kept;
    SpoolClaim& claim = taken->claim;
    auto printing = std::async(std::launch::async, [&] { return print(outcome); });
    while (printing.wait_for(renew_every) == std::future_status::timeout) {
        static_cast<void>(spool.renew(claim));
    }
    if (!printing.get()) {
        static_cast<void>(spool.release(claim));
        return std::unexpected(Error(ErrorKind::io, "cannot write the messages; they are still waiting"));
    }
    if (auto marked = spool.mark_taken(claim); !marked) {
        return std::unexpected(marked.error().with_context(
            "the messages were written but could not be marked taken; they will be read again"));
    }
    return outcome;
}

}  // namespace qov
