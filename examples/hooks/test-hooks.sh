#!/bin/sh
# Runs the hook recipes the way a host would, against a temporary home, with
# the owl found on PATH. Usage: test-hooks.sh DIRECTORY-OF-OWL
set -eu
here=$(cd "$(dirname "$0")" && pwd)
PATH="$1:$PATH"
QOV_HOME=$(mktemp -d)
export PATH QOV_HOME
host=""
cleanup() {
    [ -n "$host" ] && kill "$host" 2>/dev/null
    owl stop --all >/dev/null 2>&1 || true
    rm -rf "$QOV_HOME"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A stand-in for the host session: the listener must live as long as it does.
sleep 60 &
host=$!

OWL=reviewer OWL_HOST_PID=$host "$here/session-start.sh" || fail "session start"
owl list --online --json | grep -q '"id":"reviewer"' || fail "the owl is not online after session start"

# Nothing waits: the prompt hook prints nothing, the turn may end.
[ -z "$(OWL=reviewer "$here/before-prompt.sh")" ] || fail "the prompt hook printed something with no message waiting"
OWL=reviewer "$here/end-of-turn.sh" || fail "the turn was held with nothing waiting"

# A message arrives: the turn is held, the next prompt takes it, once.
owl send reviewer "tests pass on main" --from builder >/dev/null
status=0
OWL=reviewer "$here/end-of-turn.sh" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "the turn was not held while a message waits (status $status)"
# A prompt hook whose output is lost takes nothing.
OWL=reviewer "$here/before-prompt.sh" >/dev/full 2>/dev/null && fail "the prompt hook wrote to a full device"
status=0
OWL=reviewer "$here/end-of-turn.sh" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a prompt hook that could not print took the message (status $status)"
context=$(OWL=reviewer "$here/before-prompt.sh")
echo "$context" | grep -q 'tests pass on main' || fail "the prompt hook did not hand over the message: $context"
echo "$context" | grep -q '"from":"builder"' || fail "the prompt hook lost the sender: $context"
[ -z "$(OWL=reviewer "$here/before-prompt.sh")" ] || fail "a message was handed over twice"
OWL=reviewer "$here/end-of-turn.sh" || fail "the turn was held after the message was taken"

# The host ends: its owl goes offline by itself.
kill "$host"
wait "$host" 2>/dev/null || true
host=""
for _ in $(seq 50); do
    owl list --online --json | grep -q '"id":"reviewer"' || { echo "hook recipes: all checks passed"; exit 0; }
    sleep 0.1
done
fail "the owl stayed online after its host ended"
