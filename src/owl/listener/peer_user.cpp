/*
 * Filters new connections in place by the user of their peer, resetting those refused and keeping
 * the others in order.
 */
#include "owl/listener/peer_user.h"

namespace qov {

void admit_peers(std::vector<platform::TcpConnection>& arrivals, const ListenerEvents& events) {
    const auto same_user = platform::peers_are_same_user(arrivals);
    // If the second of three is refused, the third moves to index 1 and the last slot is erased.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (!same_user[i].value_or(true)) {
            events.trouble("refused a connection from a process of another user");
            platform::reset_connection(arrivals[i]);
            continue;
        }
        if (kept != i) arrivals[kept] = std::move(arrivals[i]);
        ++kept;
    }
    arrivals.erase(arrivals.begin() + static_cast<std::ptrdiff_t>(kept), arrivals.end());
}

}  // namespace qov
