#include "owl/listener/eviction.h"

namespace qov {

std::optional<std::size_t> connection_to_evict(const std::vector<std::unique_ptr<PeerConnection>>& connections,
                                               PeerConnection::Clock::time_point now,
                                               PeerConnection::Clock::duration grace) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i]->mid_frame() || now - connections[i]->last_progress() < grace) continue;
        if (!chosen || connections[i]->last_progress() < connections[*chosen]->last_progress()) chosen = i;
    }
    return chosen;
}

}  // namespace qov
