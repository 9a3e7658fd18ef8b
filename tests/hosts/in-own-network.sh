#!/bin/sh
# Runs the command given in a network namespace of its own with only the
# loopback up, so that nothing it starts can reach any other address. Needs
# root (unshare -n); fails, never runs the command outside, when it cannot.
set -eu
if [ "$(id -u)" != 0 ]; then
  echo "in-own-network.sh: the host tests need root for their network namespace (unshare -n)" >&2
  exit 1
fi
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' in-own-network "$@"
