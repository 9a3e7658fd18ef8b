#!/bin/sh
# Before each prompt: hand the messages that wait for this owl to the agent.
#
# Whatever this hook prints is added to the agent's context. The messages
# are marked taken only once they have been printed, so a hook that is cut
# off leaves them waiting for the next prompt rather than losing them.
set -eu
: "${OWL:?set OWL to this session's owl id}"
messages=$(owl inbox --ack --json)
case "$messages" in
    *'"messages":[]'*) exit 0 ;;
esac
printf 'Messages from other owls (answer with: owl reply ID "text"):\n%s\n' "$messages"
