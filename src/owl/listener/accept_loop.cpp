#include "owl/listener/accept_loop.h"

#include "owl/listener/eviction.h"
#include "owl/listener/peer_user.h"

#include <algorithm>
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

// A connection that connected and stayed silent this long may be closed to
// make room for another.
constexpr std::chrono::milliseconds eviction_grace{100};

// The longest single wait: stop requests on platforms that cannot wake the
// wait, and the parent check, are looked at least this often.
constexpr std::chrono::milliseconds longest_wait{250};

std::string seconds_text(Clock::duration duration) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

AcceptLoop::AcceptLoop(const Layout& layout, const ListenSettings& settings, platform::TcpConnection listening,
                       const ListenerEvents& events)
    : layout_(layout), settings_(settings), listening_(std::move(listening)), events_(events) {}

void AcceptLoop::run() {
    while (!platform::stop_requested()) {
        if (parent_is_gone(Clock::now())) return;
        round(longest_wait);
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
    listening_ = platform::TcpConnection();
    // What is still open now delivered nothing whole in time; a reset makes
    // a sender still writing see its write fail and use the spool.
    while (!connections_.empty()) {
        const auto& last = *connections_.back();
        close(connections_.size() - 1,
              last.mid_frame() ? "the listener ended in the middle of its frame" : "the listener ended");
    }
    std::vector<bool> nothing;
    while (!batch_.empty() && Clock::now() < deadline + ending_limit) {
        store();
        if (!batch_.empty()) static_cast<void>(platform::wait_readable({}, nothing, store_retry_pause));
    }
    if (!batch_.empty()) {
        events_.trouble(std::to_string(batch_.size()) + " messages could not be stored and are lost");
    }
}

bool AcceptLoop::round(Clock::duration limit) {
    auto now = Clock::now();
    const bool storing_paused = !batch_.empty() && now < store_again_at_;
    std::vector<const platform::TcpConnection*> sockets;
    const auto no_room_for = until_room(now);
    const bool accept_paused = now < accept_again_at_;
    const bool watch_queue = listening_.handle() >= 0 && !no_room_for && !storing_paused && !accept_paused;
    if (watch_queue) sockets.push_back(&listening_);
    if (no_room_for) limit = std::min(limit, *no_room_for);
    if (accept_paused) limit = std::min<Clock::duration>(limit, accept_again_at_ - now);
    if (!storing_paused) {
        for (const auto& connection : connections_) sockets.push_back(&connection->socket());
        // Wake in time for the earliest connection to reach the progress limit.
        for (const auto& connection : connections_) {
            limit = std::min(limit, connection->last_progress() + settings_.progress_limit - now);
        }
    } else {
        limit = std::min<Clock::duration>(limit, store_again_at_ - now);
    }
    limit = std::max(limit, Clock::duration::zero());

    std::vector<bool> readable;
    if (auto failed = platform::wait_readable(sockets, readable, std::chrono::ceil<std::chrono::milliseconds>(limit))) {
        events_.trouble("waiting for connections failed: " + failed.message());
    }
    now = Clock::now();
    if (storing_paused) {
        if (now >= store_again_at_) {
            store();
            // The pause was the listener's, not the peers' silence.
            for (auto& connection : connections_) connection->excuse_silence(now);
        }
        return true;
    }
    bool anything = std::find(readable.begin(), readable.end(), true) != readable.end();
    const bool queue_readable = watch_queue && readable.front();
    if (watch_queue) readable.erase(readable.begin());
    read_connections(readable, now);
    if (queue_readable) anything = accept_waiting(now) || anything;
    close_stalled(now);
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
    const auto state = connections_[index]->read(arrived_, now, problem);
    // Whole frames read before a broken one are messages like any other.
    batch_.add(arrived_);
    if (state == PeerConnection::State::Open) return false;
    if (state == PeerConnection::State::Broken) {
        close(index, problem);
    } else {
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return true;
}

bool AcceptLoop::accept_waiting(Clock::time_point now) {
    bool accepted_any = false;
    for (std::size_t round_accepts = 0; round_accepts < accepts_per_round; ++round_accepts) {
        if (connections_.size() >= max_connections && !make_room(now)) break;
        auto accepted = platform::accept_tcp(listening_);
        if (!accepted) {
            events_.trouble("accepting a connection failed: " + accepted.error().message());
            accept_again_at_ = now + store_retry_pause;
            break;
        }
        auto& connection = *accepted;
        if (!connection) break;
        if (!admit_peer(*connection, events_)) continue;
        connections_.push_back(
            std::make_unique<PeerConnection>(std::move(*connection), settings_.max_frame, ++accepted_, now));
        accepted_any = true;
        // Most senders write their frame right after connecting; reading it
        // now spares a round.
        read_one(connections_.size() - 1, now);
    }
    return accepted_any;
}

// Reads whatever has arrived on every connection first: a connection that
// ended or completed its frame frees its place without anyone being cut off,
// and no connection whose bytes are already here is taken for silent.
bool AcceptLoop::make_room(Clock::time_point now) {
    for (std::size_t i = connections_.size(); i-- > 0;) read_one(i, now);
    while (connections_.size() >= max_connections) {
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
        close(*chosen,
              "closed to make room for a new connection after " + seconds_text(now - silent_since) + " of silence");
    }
    return true;
}

void AcceptLoop::close_stalled(Clock::time_point now) {
    for (std::size_t i = connections_.size(); i-- > 0;) {
        const auto silent = now - connections_[i]->last_progress();
        if (silent >= settings_.progress_limit) {
            close(i, "no progress for " + seconds_text(silent) +
                         (connections_[i]->mid_frame() ? "; its partial frame is dropped" : ""));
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
    if (batch_.empty()) return;
    auto stored = batch_.commit(layout_, settings_.id);
    if (!stored) {
        events_.trouble("storing " + std::to_string(batch_.size()) +
                        " messages failed, trying again: " + stored.error().text());
        store_again_at_ = Clock::now() + store_retry_pause;
        return;
    }
    for (const auto& message : *stored) events_.stored(message);
}

std::optional<Clock::duration> AcceptLoop::until_room(Clock::time_point now) const {
    if (connections_.size() < max_connections) return std::nullopt;
    std::optional<Clock::duration> soonest;
    for (const auto& connection : connections_) {
        if (connection->mid_frame()) continue;
        const auto wait = std::max(connection->last_progress() + eviction_grace - now, Clock::duration::zero());
        if (wait == Clock::duration::zero()) return std::nullopt;
        soonest = soonest ? std::min(*soonest, wait) : wait;
    }
    // All mid-frame: the progress limit frees a place, and the wait is
    // limited by it already.
    return soonest.value_or(Clock::duration::max());
}

bool AcceptLoop::parent_is_gone(Clock::time_point now) {
    if (!settings_.parent_pid || now - parent_checked_at_ < parent_check_interval) return false;
    parent_checked_at_ = now;
    return !platform::process_exists(*settings_.parent_pid);
}

}  // namespace qov
