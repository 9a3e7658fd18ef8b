#!/bin/sh
# The hooks a host is configured with (`owl hook config --host claude`), run
# the way the host runs them: each command through `sh -c`, the host's JSON
# on standard input, against a temporary home, with the owl found on PATH.
# Usage: test-hooks.sh DIRECTORY-OF-OWL
set -eu
PATH="$1:$PATH"
QOV_HOME=$(mktemp -d)
export PATH QOV_HOME
unset OWL CLAUDE_ENV_FILE CODEX_ENV_FILE || true
host=""
cleanup() {
    [ -n "$host" ] && kill "$host" 2>/dev/null
    owl stop --all >/dev/null 2>&1 || true
    rm -rf "$QOV_HOME"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

config=$(owl hook config --host claude)
# The configured command of one event, as the settings block holds it.
command_of() { printf '%s\n' "$config" | grep -o "\"owl hook $1[^\"]*\"" | tr -d '"'; }
project="$QOV_HOME/reviewer"
mkdir -p "$project"
input() { printf '{"session_id":"session-1","cwd":"%s","hook_event_name":"%s"}' "$project" "$1"; }
hook() { input "$2" | sh -c "$(command_of "$1")"; }

# A stand-in for the host session: the owl must live as long as it does.
sleep 60 &
host=$!
export OWL_HOST_PID="$host"

context=$(hook session-start SessionStart) || fail "session start"
echo "$context" | grep -q '"additionalContext":"You are owl \\"reviewer\\"' || fail "no identity in: $context"
owl list --online --json | grep -q '"id":"reviewer"' || fail "the owl is not online after session start"
grep -q "$(printf 'session-1\treviewer')" "$QOV_HOME/owlery/.session-cache" || fail "no session cache line"

# Nothing waits: the prompt and stop hooks print nothing.
[ -z "$(hook prompt UserPromptSubmit)" ] || fail "the prompt hook printed something with no message waiting"
[ -z "$(hook stop Stop)" ] || fail "the turn was held with nothing waiting"

# A message arrives: the turn is held with it, and it is taken once written.
owl send reviewer "tests pass on main" --from builder >/dev/null
held=$(hook stop Stop)
echo "$held" | grep -q '"decision":"block"' || fail "the turn was not held while a message waits: $held"
echo "$held" | grep -q 'tests pass on main' || fail "the stop hook did not hand over the message: $held"
[ -z "$(hook stop Stop)" ] || fail "a message was handed over twice"

# A stop is held at most once in a row: the stop after a held one lets the
# session go, and what arrived meanwhile comes with the next prompt.
owl send reviewer "arrived while stopping" --from builder >/dev/null
stop_again() { printf '{"session_id":"session-1","cwd":"%s","hook_event_name":"Stop","stop_hook_active":true}' "$project" | sh -c "$(command_of stop)"; }
[ -z "$(stop_again)" ] || fail "a stop was held twice in a row"
hook prompt UserPromptSubmit | grep -q 'arrived while stopping' || fail "the message held back from the stop did not come with the prompt"

# A prompt hook whose output is lost takes nothing.
owl send reviewer "second" --from builder >/dev/null
input UserPromptSubmit | sh -c "$(command_of prompt) >/dev/full" 2>/dev/null && fail "the prompt hook wrote to a full device"
context=$(hook prompt UserPromptSubmit)
echo "$context" | grep -q 'second' || fail "a prompt hook that could not print took the message: $context"
echo "$context" | grep -q 'from \\"builder\\"' || fail "the prompt hook lost the sender: $context"

# The session ends: the owl goes offline, and messages queue for it.
hook session-end SessionEnd >/dev/null || fail "session end"
owl list --online --json | grep -q '"id":"reviewer"' && fail "the owl stayed online after session end"
owl send reviewer "later" --from builder | grep -q '"queued":true' || fail "a message for the offline owl was not queued"

# It comes back with the same id, and goes offline by itself when its host ends.
hook session-start SessionStart | grep -q 'You are owl \\"reviewer\\"' || fail "the session did not find its owl again"
kill "$host"
wait "$host" 2>/dev/null || true
host=""
for _ in $(seq 50); do
    owl list --online --json | grep -q '"id":"reviewer"' || { echo "hook recipes: all checks passed"; exit 0; }
    sleep 0.1
done
fail "the owl stayed online after its host ended"
