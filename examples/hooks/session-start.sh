#!/bin/sh
# Session start: bring this session's owl online in the background.
#
# The host runs this hook in a shell of its own that ends at once, so the
# listener is detached and tied to the host's process instead (the hook's
# parent): when the host session ends, its owl goes offline by itself. The
# owl's id comes from OWL, which the host's environment sets per session.
set -eu
: "${OWL:?set OWL to this session's owl id}"
exec owl listen "$OWL" --detach --parent "${OWL_HOST_PID:-$PPID}" >/dev/null
