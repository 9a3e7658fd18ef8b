#include "owl/listener/accept_loop.h"

#include "owl/frame_acknowledgement.h"
#include "owl/listener/eviction.h"
#include "owl/listener/peer_user.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace qov {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many connections are accepted in one round, so that reading
// the open ones keeps its turn during a burst.
constexpr std::size_t accepts_per_round = 64;

// The pause before a failed store, or a failed accept, is tried again.
constexpr std::chrono::milliseconds store_retry_pause{100};

// An ending listener closes once nothing has arrived for this long.
constexpr std::chrono::milliseconds ending_quiet{100};

// How long a connection is spared before it may be closed to make room for
// another: one that connected and stayed silent, and one whose frame is
// still arriving.
constexpr EvictionGrace eviction_grace{std::chrono::milliseconds{100}, std::chrono::milliseconds{1000}};

// The longest single wait: stop requests on platforms that cannot wake the
// wait, and a parent without an end signal, are looked at least this often.
constexpr std::chrono::milliseconds longest_wait{250};

// The wait of an idle listener whose parent's end wakes it: nothing else
// needs a look at a fixed time, so it sleeps until something happens.
constexpr std::chrono::hours idle_wait{24};

// While a store is under way, frames gather behind it up to this many bytes;
// then reading waits for the store, so that a disk slower than the senders
// does not turn into memory.
constexpr std::size_t waiting_bytes_bound = std::size_t{32} * 1024 * 1024;

std::string seconds_text(Clock::duration duration) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

AcceptLoop::AcceptLoop(const ListenSettings& settings, platform::TcpConnection listening,
                       std::unique_ptr<SpoolWriter> writer, const ListenerEvents& events)
    : settings_(settings), listening_(std::move(listening)), events_(events), writer_(std::move(writer)) {}

void AcceptLoop::run() {
    if (settings_.parent_pid) {
        if (auto signal = platform::watch_process_end(*settings_.parent_pid)) parent_end_ = std::move(*signal);
    }
    const bool sleeps = !settings_.parent_pid || parent_end_;
    while (!platform::stop_requested()) {
        if (parent_is_gone(Clock::now())) return;
        round(sleeps ? Clock::duration(idle_wait) : Clock::duration(longest_wait));
    }
}

void AcceptLoop::finish() {
    const auto deadline = Clock::now() + ending_limit;
    auto quiet_since = Clock::now();
    while (Clock::now() < deadline) {
        const auto left = deadline - Clock::now();
        if (round(std::min<Clock::duration>(left, ending_quiet))) quiet_since = Clock::now();
        // A connection that delivered whole frames and says nothing more is
        // not waited for: a sender writes one frame and closes.
        const bool none_mid_frame = std::none_of(connections_.begin(), connections_.end(),
                                                 [](const auto& connection) { return connection->mid_frame(); });
        if (none_mid_frame && batch_.empty() && Clock::now() - quiet_since >= ending_quiet) break;
    }
    // Connections still in the queue are reset with it: their senders store
    // their messages themselves.
    listening_ = platform::TcpConnection();
    // Every whole frame that has arrived is taken in, even while storing is
    // paused, so that the count below is exact.
    for (std::size_t i = connections_.size(); i-- > 0;) read_one(i, Clock::now());
    // Connections stay open while the last frames are stored, so that each
    // stored frame is still acknowledged. A store under way is waited for
    // past the limit: whether it committed decides what the last line says.
    std::vector<bool> nothing;
    while (batch_.under_way() || (!batch_.empty() && Clock::now() < deadline + ending_limit)) {
        store();
        if (batch_.under_way()) {
            wait_for_store(longest_wait);
        } else if (!batch_.empty()) {
            static_cast<void>(platform::wait_readable({}, nothing, store_retry_pause));
        }
    }
    const auto waited_for = [this](std::uint64_t connection) { return index_of(connection).has_value(); };
    const std::size_t left_to_senders = batch_.count_waited_for(waited_for);
    const std::size_t lost = batch_.size() - left_to_senders;
    // What is still open now delivered nothing whole in time, or is not
    // acknowledged: a reset makes its sender see its write or its wait fail,
    // and store the message itself.
    while (!connections_.empty()) {
        const auto& last = *connections_.back();
        close(connections_.size() - 1,
              last.mid_frame() ? "the listener ended in the middle of its frame" : "the listener ended");
    }
    if (!batch_.empty()) {
        events_.trouble(std::to_string(batch_.size()) +
                        " messages could not be stored: " + std::to_string(left_to_senders) +
                        " left unacknowledged to their senders, " + std::to_string(lost) + " lost");
    }
}

bool AcceptLoop::round(Clock::duration limit) {
    auto now = Clock::now();
    const bool reading = !store_failing_ && batch_.waiting_bytes() < waiting_bytes_bound;
    if (!reading && !reading_paused_at_) reading_paused_at_ = now;
    if (reading && reading_paused_at_) {
        // The pause was the listener's, not the peers' silence.
        for (auto& connection : connections_) connection->excuse_silence(now - *reading_paused_at_);
        reading_paused_at_.reset();
    }
    std::vector<const platform::TcpConnection*> sockets;
    if (parent_end_) sockets.push_back(&parent_end_->signal());
    const auto no_room_for = until_room(now);
    const bool accept_paused = now < accept_again_at_;
    const bool watch_queue = reading && listening_.handle() >= 0 && !no_room_for && !accept_paused;
    if (watch_queue) sockets.push_back(&listening_);
    if (no_room_for) limit = std::min(limit, *no_room_for);
    if (accept_paused) limit = std::min<Clock::duration>(limit, accept_again_at_ - now);
    if (reading) {
        for (const auto& connection : connections_) sockets.push_back(&connection->socket());
        // Wake in time for the earliest connection to reach the progress
        // limit or its frame limit.
        for (const auto& connection : connections_) {
            limit = std::min(limit, connection->last_progress() + settings_.progress_limit - now);
            if (connection->mid_frame())
                limit = std::min(limit, connection->frame_started() + settings_.frame_limit - now);
        }
    }
    const bool under_way = batch_.under_way();
    if (under_way) {
        sockets.push_back(&writer_->outcome_signal());
    } else if (!batch_.empty()) {
        limit = std::min<Clock::duration>(limit, store_again_at_ - now);
    }
    limit = std::max(limit, Clock::duration::zero());

    std::vector<bool> readable;
    if (auto waited = platform::wait_readable(sockets, readable, std::chrono::ceil<std::chrono::milliseconds>(limit));
        !waited) {
        events_.trouble("waiting for connections failed: " + waited.error().cause().message());
    }
    now = Clock::now();
    if (parent_end_) {
        if (readable.front()) {
            parent_ended_ = true;
            parent_end_.reset();
        }
        readable.erase(readable.begin());
    }
    bool anything = std::find(readable.begin(), readable.end(), true) != readable.end();
    if (under_way) {
        if (readable.back()) collect_stored(now);
        readable.pop_back();
    }
    if (reading) {
        const bool queue_readable = watch_queue && readable.front();
        if (watch_queue) readable.erase(readable.begin());
        read_connections(readable, now);
        if (queue_readable) anything = accept_waiting(now) || anything;
        close_stalled(now);
    }
    store();
    return anything;
}

void AcceptLoop::read_connections(const std::vector<bool>& readable, Clock::time_point now) {
    // From the back, so that closing one leaves the indices still to visit alone.
    for (std::size_t i = readable.size(); i-- > 0;) {
        if (readable[i]) read_one(i, now);
    }
}

bool AcceptLoop::read_one(std::size_t index, Clock::time_point now) {
    std::string problem;
    auto& connection = *connections_[index];
    const auto state = connection.read(arrived_, now, problem);
    // Whole frames read before a broken one are messages like any other.
    connection.frames_read(arrived_.size());
    batch_.add(arrived_, connection.number(), now);
    switch (state) {
        case PeerConnection::State::Open: return false;
        case PeerConnection::State::Broken: close(index, problem); break;
        case PeerConnection::State::Reset:
            // Our senders reset a connection when they stop waiting for its
            // acknowledgement: they store the message themselves. Before
            // any answer went out, nothing else resets: a sender that only
            // writes closes in the orderly way.
            if (connection.acknowledged_any()) {
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
                break;
            }
            if (const auto withdrawn = batch_.withdraw(connection.number()); withdrawn > 0) {
                events_.trouble("connection " + std::to_string(connection.number()) + " was reset by its sender: " +
                                std::to_string(withdrawn) + " messages not stored here, the sender keeps them");
            }
            connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
            break;
        case PeerConnection::State::Ended:
            connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
            break;
    }
    return true;
}

bool AcceptLoop::accept_waiting(Clock::time_point now) {
    std::vector<platform::TcpConnection> arrivals;
    for (std::size_t round_accepts = 0; round_accepts < accepts_per_round; ++round_accepts) {
        if (connections_.size() + arrivals.size() >= max_connections && !make_room(arrivals.size(), now)) break;
        auto accepted = platform::accept_tcp(listening_);
        if (!accepted) {
            events_.trouble("accepting a connection failed: " + accepted.error().cause().message());
            accept_again_at_ = now + store_retry_pause;
            break;
        }
        auto& connection = *accepted;
        if (!connection) break;
        arrivals.push_back(std::move(*connection));
    }
    // The owners of a whole round are asked at once: on some systems the
    // answer is a table of every connection, read once per round.
    admit_peers(arrivals, events_);
    for (auto& connection : arrivals) {
        connections_.push_back(
            std::make_unique<PeerConnection>(std::move(connection), settings_.max_frame, ++accepted_, now));
        // Most senders write their frame right after connecting; reading it
        // now spares a round.
        read_one(connections_.size() - 1, now);
    }
    return !arrivals.empty();
}

// Reads whatever has arrived on every connection first: a connection that
// ended or completed its frame frees its place without anyone being cut off,
// and no connection whose bytes are already here is taken for silent.
// `arrivals`: connections accepted in this round and not yet given a place.
bool AcceptLoop::make_room(std::size_t arrivals, Clock::time_point now) {
    for (std::size_t i = connections_.size(); i-- > 0;) read_one(i, now);
    while (connections_.size() + arrivals >= max_connections) {
        const auto chosen = connection_to_evict(connections_, now, eviction_grace);
        if (!chosen) return false;
        // Looked at once more right before it goes, so that bytes that came
        // since the reading above are not thrown away with it.
        const auto before = connections_.size();
        const auto silent_since = connections_[*chosen]->last_progress();
        if (read_one(*chosen, now) || connections_.size() != before ||
            connections_[*chosen]->last_progress() != silent_since) {
            continue;
        }
        const auto& connection = *connections_[*chosen];
        close(*chosen, connection.mid_frame()
                           ? "closed to make room for a new connection: its frame was still arriving after " +
                                 seconds_text(now - connection.frame_started())
                           : "closed to make room for a new connection after " + seconds_text(now - silent_since) +
                                 " of silence");
    }
    return true;
}

void AcceptLoop::close_stalled(Clock::time_point now) {
    for (std::size_t i = connections_.size(); i-- > 0;) {
        const auto& connection = *connections_[i];
        const auto silent = now - connection.last_progress();
        // A sender waiting for its frames to be stored is not the one stalling.
        const bool waits_on_us = connection.unacknowledged() > 0 && !connection.mid_frame();
        if (silent >= settings_.progress_limit && !waits_on_us) {
            close(i, "no progress for " + seconds_text(silent) +
                         (connection.mid_frame() ? "; its partial frame is dropped" : ""));
        } else if (connection.mid_frame() && now - connection.frame_started() >= settings_.frame_limit) {
            close(i, "its frame did not arrive whole within " + seconds_text(now - connection.frame_started()) +
                         "; the partial frame is dropped");
        }
    }
}

void AcceptLoop::close(std::size_t index, const std::string& why) {
    auto& connection = *connections_[index];
    events_.trouble("connection " + std::to_string(connection.number()) + " closed: " + why);
    platform::reset_connection(connection.socket());
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

void AcceptLoop::store() {
    if (batch_.empty() || batch_.under_way() || Clock::now() < store_again_at_) return;
    writer_->store(batch_.hand_over());
}

void AcceptLoop::collect_stored(Clock::time_point now) {
    auto outcome = writer_->take_outcome();
    if (!outcome) return;
    if (!*outcome) {
        batch_.not_stored();
        store_failing_ = true;
        store_again_at_ = now + store_retry_pause;
        give_back_held_frames(now);
        if (batch_.empty()) return;
        events_.trouble("storing " + std::to_string(batch_.size()) +
                        " messages failed, trying again: " + outcome->error().text());
        return;
    }
    store_failing_ = false;
    const auto stored = batch_.stored(**outcome);
    for (const auto& frame : stored) acknowledge(frame);
    events_.stored(**outcome);
}

void AcceptLoop::wait_for_store(Clock::duration limit) {
    const std::array<const platform::TcpConnection*, 1> signal{&writer_->outcome_signal()};
    std::vector<bool> readable;
    static_cast<void>(platform::wait_readable(signal, readable, std::chrono::ceil<std::chrono::milliseconds>(limit)));
    collect_stored(Clock::now());
}

// The line is short and the sender reads it at once, so it fits the
// connection's buffer; a peer that never reads (one that sends many frames and
// no answer is expected from) may find its acknowledgements cut short, which
// is its own business. A peer that has gone (a sender that wrote its frame and
// closed) is skipped without a word.
void AcceptLoop::acknowledge(const GroupCommit::Stored& stored) {
    const auto index = index_of(stored.connection);
    if (!index) return;
    auto& connection = *connections_[*index];
    const std::string line = acknowledgement_text(stored.message.id);
    static_cast<void>(platform::write_available(connection.socket(), line));
    connection.mark_acknowledged();
}

void AcceptLoop::give_back_held_frames(Clock::time_point now) {
    const auto waited_for = [this](std::uint64_t connection) { return index_of(connection).has_value(); };
    for (const std::uint64_t connection : batch_.connections_waiting_since(now - listener_hold_limit, waited_for)) {
        const std::size_t withdrawn = batch_.withdraw(connection);
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): found by waited_for just above
        close(*index_of(connection), std::to_string(withdrawn) + " messages could not be stored within " +
                                         seconds_text(listener_hold_limit) +
                                         "; not acknowledged, so its sender stores them");
    }
}

std::optional<std::size_t> AcceptLoop::index_of(std::uint64_t connection) const {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i]->number() == connection) return i;
    }
    return std::nullopt;
}

std::optional<Clock::duration> AcceptLoop::until_room(Clock::time_point now) const {
    if (connections_.size() < max_connections) return std::nullopt;
    const auto soonest = until_evictable(connections_, now, eviction_grace);
    if (soonest && *soonest == Clock::duration::zero()) return std::nullopt;
    return soonest.value_or(Clock::duration::max());
}

bool AcceptLoop::parent_is_gone(Clock::time_point now) {
    if (parent_ended_) return true;
    if (!settings_.parent_pid || parent_end_ || now - parent_checked_at_ < parent_check_interval) return false;
    parent_checked_at_ = now;
    return !platform::process_is_running(*settings_.parent_pid);
}

}  // namespace qov
