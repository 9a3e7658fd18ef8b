#!/bin/sh
# Before each prompt: hand the messages that wait for this owl to the agent.
#
# Whatever this hook prints is added to the agent's context. The messages
# are read without being taken and marked taken only once they have been
# printed, so a hook that is cut off leaves them waiting for the next prompt
# rather than losing them (at worst they are shown twice).
set -eu
: "${OWL:?set OWL to this session's owl id}"
messages=$(owl inbox --json)
case "$messages" in
    *'"messages":[]'*) exit 0 ;;
esac
printf 'Messages from other owls (answer with: owl reply ID "text"):\n%s\n' "$messages"
# Oldest first, so the last id is the highest printed; a body's quotes are
# escaped in JSON and cannot pass for this key. Messages that arrived after
# the read have higher ids and stay waiting.
highest=$(printf '%s\n' "$messages" | grep -o '{"id":[0-9]*' | tail -n 1 | cut -d: -f2)
owl ack --through "$highest" >/dev/null
