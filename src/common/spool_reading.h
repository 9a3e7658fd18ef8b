#pragma once

// The spool as the owl that owns it reads it: the waiting messages, taking
// them, and acknowledging them.
//
// `delivered` is the only state a row has, and other programs read it as "0
// waits, anything else is taken". A reader that prints messages before it
// marks them taken therefore claims them first by writing a negative value
// there: minus the second at which the claim runs out. Every other reader
// sees a claimed message as taken, so two readers never print the same one;
// a claim that runs out (its reader was killed, or could not write) counts
// as waiting again, and the next reader turns it back to 0 before it reads,
// so that its count agrees with pending_count.

#include "common/layout.h"
#include "common/spool_message.h"
#include "common/sqlite_connection.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov {

// How long a claim holds before other readers may take its messages again.
inline constexpr std::chrono::seconds claim_lifetime{30};

// Messages claimed by one reader and the value that marks them as its own.
struct SpoolClaim {
    std::vector<SpoolMessage> messages;
    std::int64_t mark = 0;  // the value written to `delivered`: minus the expiry second
};

// What an acknowledgement changed: ids marked taken now, and ids that were
// taken already.
struct SpoolAck {
    std::vector<std::int64_t> acked;
    std::vector<std::int64_t> already;
};

class OwnSpool {
public:
    // Opens the owl's spool without creating anything. Nothing when the perch
    // has no spool (an owl without a spool has no messages); a not_found
    // error "owl ID has no perch" when there is no perch.
    static Result<std::optional<OwnSpool>> open(const Layout& layout, std::string_view id);

    // True when the spool file was removed or replaced since it was opened
    // (stop removed the perch): the spool must then be opened again.
    bool has_moved() const;

    // Every call below fails with an error of kind clock when the system clock reads before the Unix epoch.

    // The waiting messages (what pending_count counts) with an id above
    // `after`, oldest first, at most `limit`. Changes nothing but claims
    // that ran out, which wait again.
    Result<std::vector<SpoolMessage>> waiting(std::int64_t after, std::int64_t limit);

    // The same messages, claimed in one short write step.
    Result<SpoolClaim> claim(std::int64_t after, std::int64_t limit);
    // Pushes the claim's expiry on (for a reader still writing); the claim's
    // mark changes with it. Messages no longer claimed by it are left alone.
    Result<void> renew(SpoolClaim& claim);
    // The claimed messages are out: marked taken. A message that another
    // reader claimed after this claim ran out stays with that reader.
    Result<void> mark_taken(const SpoolClaim& claim);
    // The claimed messages were not written: they wait again at once.
    Result<void> release(const SpoolClaim& claim);

    // Marks the given messages taken in one step, or none of them: an id
    // with no message is a not_found error "owl ID has no message N".
    Result<SpoolAck> acknowledge(std::span<const std::int64_t> ids);
    // Marks every waiting message taken, up to and including `through` when
    // given.
    Result<SpoolAck> acknowledge_waiting(std::optional<std::int64_t> through);

    // The newest message's id; 0 for an empty spool.
    Result<std::int64_t> newest_id();
    // The message with this id, whatever its state.
    Result<std::optional<SpoolMessage>> message(std::int64_t id);
    // Takes (marks taken) the oldest waiting message from `from` with an id
    // above `after`, if there is one.
    Result<std::optional<SpoolMessage>> take_first_from(std::string_view from, std::int64_t after);

private:
    OwnSpool(SqliteConnection connection, std::filesystem::path has_messages, std::string id)
        : connection_(std::move(connection)), has_messages_(std::move(has_messages)), id_(std::move(id)) {}

    Result<std::int64_t> return_expired_claims(std::int64_t now);
    Result<std::vector<SpoolMessage>> select_waiting(std::int64_t now, std::int64_t after, std::int64_t limit);
    Result<void> forget_marker_when_nothing_waits(std::int64_t now);
    void mark_has_messages() const;

    SqliteConnection connection_;
    std::filesystem::path has_messages_;
    std::string id_;
};

}  // namespace qov
