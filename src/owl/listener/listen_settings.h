#pragma once

// What `owl listen` is told, and the limits it keeps.

#include "common/spool_message.h"
#include "owl/owl_outcomes.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qov {

struct ListenSettings {
    std::string id;
    platform::SocketAddress address;
    std::uint32_t max_frame = 16 * 1024 * 1024;
    // The process whose end ends the listener; none: it is not watched.
    std::optional<std::uint32_t> parent_pid;
    std::string session_id;
    // A connection that delivers no byte for this long is closed.
    std::chrono::milliseconds progress_limit{10000};
    // A frame must arrive whole within this long after its first byte, so
    // that a peer trickling a byte at a time cannot keep its place.
    std::chrono::milliseconds frame_limit{10000};
};

// A frame whose sender waits for its acknowledgement is held at most this long
// while the spool cannot take it; then its connection is reset, and the
// sender, told nothing, stores the message itself. Together with two
// commits' lock budgets (the store under way when the frame came, then its
// own) this stays well below the senders' wait for the acknowledgement, so
// that a frame a sender stored itself is never stored here too.
inline constexpr std::chrono::milliseconds listener_hold_limit{5000};

// At most this many connections are open at once.
inline constexpr std::size_t max_connections = 64;

// How often the parent's liveness is looked at.
inline constexpr std::chrono::milliseconds parent_check_interval{500};

// How long an ending listener goes on taking in frames already on their way.
inline constexpr std::chrono::milliseconds ending_limit{2000};

// What the listener tells its front end. `online` is called once, when the owl
// can be found and reached; `stored` once per commit, with the messages it put
// in the spool, in their order; `trouble` with one line about a peer or the
// store.
struct ListenerEvents {
    std::function<void(const ListenOutcome&)> online;
    std::function<void(std::span<const SpoolMessage>)> stored;
    std::function<void(const std::string&)> trouble;
};

}  // namespace qov
