#include "owl/listener/peer_user.h"

namespace qov {

bool admit_peer(platform::TcpConnection& connection, const ListenerEvents& events) {
    const auto same_user = platform::peer_is_same_user(connection);
    if (!same_user || *same_user) return true;
    events.trouble("refused a connection from a process of another user");
    platform::reset_connection(connection);
    return false;
}

}  // namespace qov
