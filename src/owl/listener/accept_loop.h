#pragma once

// The listener at work: accepting connections, reading frames off them,
// storing what arrived and acknowledging each stored frame to its sender, and
// closing the connections that break the format, stall, or must make room;
// then, when asked to end, taking in what is already on its way. A frame is
// acknowledged only once it is committed: a sender that hears nothing keeps
// its message.

#include "owl/listener/group_commit.h"
#include "owl/listener/listen_settings.h"
#include "owl/listener/peer_connection.h"
#include "owl/listener/spool_writer.h"
#include "platform/process_end.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qov {

class AcceptLoop {
public:
    using Clock = std::chrono::steady_clock;

    // `writer` stores into the spool of the owl `settings` name.
    AcceptLoop(const ListenSettings& settings, platform::TcpConnection listening, std::unique_ptr<SpoolWriter> writer,
               const ListenerEvents& events);

    // Serves until a stop is requested or the parent process is gone.
    void run();

    // Goes on for at most ending_limit: accepts and reads what is already on
    // its way until nothing is, stores it, then closes everything. What
    // could not be stored is acknowledged to nobody and counted in one line.
    void finish();

private:
    // One round: wait for something to read (at most `limit`), read, accept,
    // close stalled connections, store. False when nothing happened at all.
    bool round(Clock::duration limit);
    void read_connections(const std::vector<bool>& readable, Clock::time_point now);
    bool read_one(std::size_t index, Clock::time_point now);
    void acknowledge(const GroupCommit::Stored& stored);
    // Takes the writer's outcome, when it has one: acknowledges and reports
    // what was stored, or puts the frames back to wait for another try.
    void collect_stored(Clock::time_point now);
    // Until the store under way has its outcome, or `limit` passes.
    void wait_for_store(Clock::duration limit);
    // Frames held past listener_hold_limit whose senders wait: withdrawn,
    // and their connections reset, so that the senders store them.
    void give_back_held_frames(Clock::time_point now);
    std::optional<std::size_t> index_of(std::uint64_t connection) const;
    bool accept_waiting(Clock::time_point now);
    bool make_room(std::size_t arrivals, Clock::time_point now);
    void close_stalled(Clock::time_point now);
    void close(std::size_t index, const std::string& why);
    void store();
    bool parent_is_gone(Clock::time_point now);
    // When every place is taken and no connection can go yet: how long until
    // one can (the accept queue is not watched meanwhile, or the wait would
    // never block). Nothing when a place is free or one can go now.
    std::optional<Clock::duration> until_room(Clock::time_point now) const;

    const ListenSettings& settings_;
    platform::TcpConnection listening_;
    const ListenerEvents& events_;
    std::vector<std::unique_ptr<PeerConnection>> connections_;
    std::vector<IncomingMessage> arrived_;
    GroupCommit batch_;
    // After batch_: it stores from the frames batch_ holds, and ends first.
    std::unique_ptr<SpoolWriter> writer_;
    std::uint64_t accepted_ = 0;
    // A store that failed is tried again after a pause; from then until a
    // store succeeds nothing is read, so that what waits in memory does not
    // grow.
    bool store_failing_ = false;
    Clock::time_point store_again_at_{};
    // Since when nothing has been read: stores failing, or enough waiting
    // behind the store under way.
    std::optional<Clock::time_point> reading_paused_at_;
    Clock::time_point parent_checked_at_{};
    // The parent's end as a signal the wait sleeps on, where the system
    // gives one; dropped once it fired, since it stays readable.
    std::optional<platform::ProcessEndSignal> parent_end_;
    bool parent_ended_ = false;
    // After a failed accept (no file descriptor left, say) the queue is left
    // alone for a moment rather than retried in a tight loop.
    Clock::time_point accept_again_at_{};
};

}  // namespace qov
