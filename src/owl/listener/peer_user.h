#pragma once

// Who may hand the listener a frame: processes of its own user. Any local
// user can connect to a loopback port, and a frame stored is a message an
// agent will read and may act on.

#include "owl/listener/listen_settings.h"
#include "platform/sockets.h"

#include <vector>

namespace qov {

// Leaves in `arrivals` only the connections that may be read, in their
// order. A connection whose peer runs as another user is reset before a byte
// of it is read, with one line through events.trouble. A peer whose user the
// system cannot tell is admitted: on Linux that is a sender that wrote and
// closed before the listener accepted, which is how every sender that does
// not wait for an answer behaves.
void admit_peers(std::vector<platform::TcpConnection>& arrivals, const ListenerEvents& events);

}  // namespace qov
