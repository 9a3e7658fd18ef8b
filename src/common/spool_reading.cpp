/*
 * Reads an owl's own spool and settles its messages, with the `delivered` column holding each
 * one's state: waiting, claimed until some second, or taken. A reader either claims messages and
 * then renews, marks taken or releases them by the claim's mark, or takes them directly by
 * acknowledging or by sender. The methods share one connection and the marker file. State changes
 * run in a transaction; the marker is removed inside it when nothing waits, and set again only
 * after a commit that put messages back to waiting.
 */
#include "common/spool_reading.h"

#include "common/bound_statement.h"
#include "common/home.h"
#include "common/set_up_statement.h"
#include "common/spool.h"
#include "common/sqlite_transaction.h"
#include "common/store_schema.h"
#include "common/waiting_messages.h"
#include "platform/files.h"
#include "platform/utf8.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace qov {

namespace fs = std::filesystem;

namespace {

// A claim's mark is minus its expiry second: it has run out once the mark
// lies above minus the current second.
constexpr auto expired_claim = joined_sql(state_claimed, " AND delivered > -?1");
// At second 1000 a mark of -995 has run out, since -995 > -1000; marks of -1000 and -1060 have
// not, so a claim still holds during its expiry second.
constexpr auto any_expired_claim = joined_sql("SELECT EXISTS(SELECT 1 FROM messages WHERE ", expired_claim, ")");
constexpr auto return_expired = joined_sql("UPDATE messages SET ", state_waiting, " WHERE ", expired_claim);

constexpr auto claim_message = joined_sql("UPDATE messages SET delivered = ?2 WHERE id = ?1 AND ", state_waiting);
// Matching the old mark keeps a late reader from extending a claim it has lost: a row since
// returned, taken or claimed under another mark does not change.
constexpr std::string_view renew_claim = "UPDATE messages SET delivered = ?3 WHERE id = ?1 AND delivered = ?2";
// A claim that ran out and was returned (waiting again) is still this
// reader's to take: nobody else has printed the message. Another reader's
// newer claim is not.
constexpr auto take_claimed =
    joined_sql("UPDATE messages SET ", state_taken, " WHERE id = ?1 AND (delivered = ?2 OR ", state_waiting, ")");
constexpr auto release_claimed = joined_sql("UPDATE messages SET ", state_waiting, " WHERE id = ?1 AND delivered = ?2");

constexpr std::string_view select_delivered = "SELECT delivered FROM messages WHERE id = ?1";
// Has no condition on the state, so the caller must have checked it under the same write lock, as
// acknowledge() does.
constexpr auto take_message = joined_sql("UPDATE messages SET ", state_taken, " WHERE id = ?1");
// The number of changed rows tells whether the caller won the message: 1 when it was still
// waiting, 0 when another reader came first.
constexpr auto take_if_waiting = joined_sql("UPDATE messages SET ", state_taken, " WHERE id = ?1 AND ", state_waiting);

constexpr std::string_view select_newest_id = "SELECT COALESCE(MAX(id), 0) FROM messages";
constexpr std::string_view select_message = "SELECT id, from_id, body, created_at FROM messages WHERE id = ?1";

Result<std::int64_t> now_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

// Text as other programs may have stored it; bytes that are not UTF-8 are
// shown replaced rather than making the whole spool unreadable.
std::string text_column(const SqliteStatement& statement, int column) {
    return replace_invalid_utf8(statement.column_bytes(column));
}

// Selects read through here must yield id, sender, body and creation time in this order.
SpoolMessage message_row(const SqliteStatement& statement) {
    return SpoolMessage{statement.column_int64(0), text_column(statement, 1), text_column(statement, 2),
                        statement.column_int64(3)};
}

}  // namespace

// An empty optional means that the perch exists but has no spool; a missing perch is a not_found
// error from open_existing_spool.
Result<std::optional<OwnSpool>> OwnSpool::open(const Layout& layout, std::string_view id) {
    auto connection = open_existing_spool(layout, id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto& spool = *connection;
    if (!spool) return std::optional<OwnSpool>();
    return std::optional<OwnSpool>(OwnSpool(std::move(*spool), layout.has_messages(id), std::string(id)));
}

bool OwnSpool::has_moved() const { return database_has_moved(connection_); }

// The result is dropped because the callers have already committed: a marker that cannot be
// written must not turn a finished change into a failure.
void OwnSpool::mark_has_messages() const { static_cast<void>(platform::write_own_file(has_messages_, "")); }

Result<std::int64_t> OwnSpool::return_expired_claims(std::int64_t now) {
    return run_bound(connection_, return_expired, {now});
}

Result<std::vector<SpoolMessage>> OwnSpool::select_waiting(std::int64_t now, std::int64_t after, std::int64_t limit) {
    auto statement = prepare_bound(connection_, select_waiting_messages, {now, after, limit});
    if (!statement) return std::unexpected(statement.error());
    std::vector<SpoolMessage> messages;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return messages;
        messages.push_back(message_row(*statement));
    }
}

// Must run inside the caller's transaction, after its changes and before its commit, so that the
// count sees them.
Result<void> OwnSpool::forget_marker_when_nothing_waits(std::int64_t now) {
    auto waits = single_number(connection_, anything_waiting, {now});
    if (!waits) return std::unexpected(waits.error());
    // Under the write lock: a store that commits after this step marks the
    // perch again, and one that committed before it was counted above.
    if (*waits == 0) platform::remove_single_file(has_messages_);
    return {};
}

Result<std::vector<SpoolMessage>> OwnSpool::waiting(std::int64_t after, std::int64_t limit) {
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t now = *clock;
    // Looked for first, so that a plain read takes no write lock when, as
    // almost always, no claim has run out. Failing to return them only
    // leaves them out of this reading.
    if (auto expired = single_number(connection_, any_expired_claim, {now}); expired && *expired != 0) {
        if (auto transaction = Transaction::begin(connection_)) {
            auto returned = return_expired_claims(now);
            // The marker follows the commit, so whoever sees it finds the messages waiting. A
            // count of 0 means the expired claims were dealt with elsewhere between the look and
            // the lock.
            if (returned && transaction->commit() && *returned > 0) mark_has_messages();
        }
    }
    return select_waiting(now, after, limit);
}

Result<SpoolClaim> OwnSpool::claim(std::int64_t after, std::int64_t limit) {
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t now = *clock;
    SpoolClaim claim;
    // If claims lasted 60 seconds, one made at second 1000 would get -1060. The same number is the
    // expiry time and the proof of holding that renew, mark_taken and release match against.
    claim.mark = -(now + claim_lifetime.count());
    // Nothing to claim is found without the write lock, which a reader that
    // waits for messages would otherwise take at every look.
    auto any_waiting = select_waiting(now, after, 1);
    if (!any_waiting) return std::unexpected(any_waiting.error());
    auto any_expired = single_number(connection_, any_expired_claim, {now});
    if (!any_expired) return std::unexpected(any_expired.error());
    // The first look covers only ids above `after`, the second the whole spool, so an expired
    // claim below `after` still gets returned. An empty claim is a normal result.
    if (any_waiting->empty() && *any_expired == 0) return claim;

    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    // Done before the select, so that messages whose claims ran out can be claimed in this same
    // pass.
    auto returned = return_expired_claims(now);
    if (!returned) return std::unexpected(returned.error());
    // Selected again because the first look held no lock and another reader may have claimed those
    // messages since. Until the commit no other connection can write, so the rows listed here are
    // the rows claimed below.
    auto messages = select_waiting(now, after, limit);
    if (!messages) return std::unexpected(messages.error());
    for (const auto& message : *messages) {
        if (auto claimed = run_bound(connection_, claim_message, {message.id, claim.mark}); !claimed) {
            return std::unexpected(claimed.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    if (*returned > 0) mark_has_messages();
    claim.messages = std::move(*messages);
    return claim;
}

// With claims of 60 seconds, a mark of -1060 made at second 1000 becomes -1090 at second 1030.
// Rows the claim has lost stay as they are but remain in claim.messages, so success does not prove
// that each message is still held.
Result<void> OwnSpool::renew(SpoolClaim& claim) {
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t mark = -(*clock + claim_lifetime.count());
    // Within the same second the mark would not change, so the write lock is not taken for it.
    if (mark == claim.mark || claim.messages.empty()) return {};
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    for (const auto& message : claim.messages) {
        if (auto renewed = run_bound(connection_, renew_claim, {message.id, claim.mark, mark}); !renewed) {
            return std::unexpected(renewed.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) return committed;
    // Changed only after the commit: when a step above fails, the old mark still matches the rows
    // and the claim stays usable.
    claim.mark = mark;
    return {};
}

// Succeeds even when another reader has since claimed or taken a message: such a row matches
// neither condition of the update, stays as it is, and is not reported.
Result<void> OwnSpool::mark_taken(const SpoolClaim& claim) {
    if (claim.messages.empty()) return {};
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t now = *clock;
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    for (const auto& message : claim.messages) {
        if (auto taken = run_bound(connection_, take_claimed, {message.id, claim.mark}); !taken) {
            return std::unexpected(taken.error());
        }
    }
    if (auto forgotten = forget_marker_when_nothing_waits(now); !forgotten) return forgotten;
    // No checkpoint here, unlike the other writes: this step ends a reader
    // that the owl waits on, and the next store moves the journal anyway.
    return transaction->commit();
}

Result<void> OwnSpool::release(const SpoolClaim& claim) {
    if (claim.messages.empty()) return {};
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    std::int64_t released = 0;
    for (const auto& message : claim.messages) {
        auto changed = run_bound(connection_, release_claimed, {message.id, claim.mark});
        if (!changed) return std::unexpected(changed.error());
        // Only rows still bearing this claim's mark count; if none does, nothing went back to
        // waiting and the marker is left alone.
        released += *changed;
    }
    if (auto committed = transaction->commit(); !committed) return committed;
    // Another reader's ack may have removed the marker meanwhile.
    if (released > 0) mark_has_messages();
    return {};
}

Result<SpoolAck> OwnSpool::acknowledge(std::span<const std::int64_t> ids) {
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t now = *clock;
    SpoolAck ack;
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    std::vector<std::int64_t> seen;
    for (const std::int64_t id : ids) {
        // For ids 4, 4, 7 the second 4 is skipped. Without this it would find the message just
        // taken and list it under `already` as well as `acked`.
        if (std::ranges::find(seen, id) != seen.end()) continue;
        seen.push_back(id);
        auto statement = prepare_bound(connection_, select_delivered, {id});
        if (!statement) return std::unexpected(statement.error());
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        // One unknown id fails the whole call: it returns before the commit, so messages marked
        // earlier in the loop are not committed as taken.
        if (!*row) {
            return std::unexpected(Error(ErrorKind::not_found, "owl " + id_ + " has no message " + std::to_string(id)));
        }
        // A message waiting or claimed is not taken yet: this
        // acknowledgement settles a claim too.
        if (is_taken_state(statement->column_int64(0))) {
            ack.already.push_back(id);
            continue;
        }
        if (auto taken = run_bound(connection_, take_message, {id}); !taken) return std::unexpected(taken.error());
        ack.acked.push_back(id);
    }
    if (auto forgotten = forget_marker_when_nothing_waits(now); !forgotten) {
        return std::unexpected(forgotten.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    if (!ack.acked.empty()) move_journal_into_database(connection_);
    return ack;
}

Result<SpoolAck> OwnSpool::acknowledge_waiting(std::optional<std::int64_t> through) {
    const auto clock = now_seconds();
    if (!clock) return std::unexpected(clock.error());
    const std::int64_t now = *clock;
    SpoolAck ack;
    auto transaction = Transaction::begin(connection_);
    if (!transaction) return std::unexpected(transaction.error());
    // Comes first so that messages whose claims ran out count as waiting for the statement below.
    if (auto returned = return_expired_claims(now); !returned) return std::unexpected(returned.error());
    // Without `through` the bound is the largest 64-bit number, so one statement serves both
    // cases.
    auto statement =
        prepare_bound(connection_, take_waiting, {now, through.value_or(std::numeric_limits<std::int64_t>::max())});
    if (!statement) return std::unexpected(statement.error());
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ack.acked.push_back(statement->column_int64(0));
    }
    statement = SqliteStatement();  // finished before the commit
    std::ranges::sort(ack.acked);
    if (auto forgotten = forget_marker_when_nothing_waits(now); !forgotten) {
        return std::unexpected(forgotten.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    if (!ack.acked.empty()) move_journal_into_database(connection_);
    return ack;
}

Result<std::int64_t> OwnSpool::newest_id() { return single_number(connection_, select_newest_id, {}); }

// Finds the message in whatever state it is, taken or claimed included, and changes nothing.
Result<std::optional<SpoolMessage>> OwnSpool::message(std::int64_t id) {
    auto statement = prepare_bound(connection_, select_message, {id});
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<SpoolMessage>();
    return std::optional<SpoolMessage>(message_row(*statement));
}

// Goes round again only when another reader changed the found message between the look and the
// lock; each round reads the clock and searches afresh.
Result<std::optional<SpoolMessage>> OwnSpool::take_first_from(std::string_view from, std::int64_t after) {
    for (;;) {
        const auto clock = now_seconds();
        if (!clock) return std::unexpected(clock.error());
        const std::int64_t now = *clock;
        std::optional<SpoolMessage> found;
        {
            // The inner block finishes this select before the transaction begins. In write-ahead
            // mode an open read holds on to its snapshot, and a write from it fails once another
            // connection has committed.
            auto statement = prepare_bound(connection_, select_first_waiting_from, {now, from, after});
            if (!statement) return std::unexpected(statement.error());
            auto row = statement->step();
            if (!row) return std::unexpected(row.error());
            // Nothing waits from this sender: the empty optional goes back without the write lock
            // taken in this round.
            if (!*row) return found;
            found = message_row(*statement);
        }
        // Looked for without the lock; taken under it, and only if no other
        // reader took it in between (then the next one is looked for).
        auto transaction = Transaction::begin(connection_);
        if (!transaction) return std::unexpected(transaction.error());
        auto taken = run_bound(connection_, take_if_waiting, {found->id});
        if (!taken) return std::unexpected(taken.error());
        if (*taken > 0) {
            if (auto forgotten = forget_marker_when_nothing_waits(now); !forgotten) {
                return std::unexpected(forgotten.error());
            }
        }
        if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        // A round that lost the message has changed no row, so it has no journal to move and
        // nothing to hand out.
        if (*taken > 0) {
            move_journal_into_database(connection_);
            return found;
        }
    }
}

}  // namespace qov
