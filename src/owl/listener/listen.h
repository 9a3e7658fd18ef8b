#pragma once

// `owl listen ID`: be the owl ID. Takes the perch, listens, registers, marks
// the owl ready, reports it online, stores every frame that arrives, and on a
// stop request or the parent's end leaves the perch findable no more.

#include "common/layout.h"
#include "owl/listener/listen_settings.h"
#include "platform/error.h"

namespace qov {

// Fails only before the owl is online (events.online not called): the perch
// is held by a live listener, or the spool, the socket, the registry or the
// marker cannot be had. Once online it returns success when it has ended.
// Call platform::catch_stop_requests first.
Result<void> listen_owl(const Layout& layout, const ListenSettings& settings, const ListenerEvents& events);

}  // namespace qov
