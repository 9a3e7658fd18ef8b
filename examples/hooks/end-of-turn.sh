#!/bin/sh
# End of a turn: keep the session going while messages wait.
#
# Exit status 2 tells the host not to stop yet, and what goes to standard
# error becomes the agent's next instruction. Nothing is marked taken here:
# the next prompt's hook reads and takes the messages.
set -eu
: "${OWL:?set OWL to this session's owl id}"
waiting=$(owl inbox --json --limit 1)
case "$waiting" in
    *'"messages":[]'*) exit 0 ;;
esac
echo "Messages are waiting for $OWL: read them with 'owl inbox --ack' and answer before you stop." >&2
exit 2
