#pragma once

// Who may hand the listener a frame: processes of its own user. Any local
// user can connect to a loopback port, and a frame stored is a message an
// agent will read and may act on.

#include "owl/listener/listen_settings.h"
#include "platform/platform.h"

namespace qov {

// False, after resetting the connection with one line through
// events.trouble and before a byte of it is read, when the peer runs as
// another user. A peer whose user the system cannot tell is admitted: on
// Linux that is a sender that wrote and closed before the listener accepted,
// which is how every sender that does not wait for an answer behaves.
bool admit_peer(platform::TcpConnection& connection, const ListenerEvents& events);

}  // namespace qov
