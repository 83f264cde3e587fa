#!/usr/bin/env bash
# Runs a command in a network and mount namespace of its own: loopback only
# and a private /dev/shm, so that the tests' broker on 127.0.0.1:1883, the
# discovery port and the announcement segments never meet another run's or
# the machine's own. Where the kernel or the user may not make namespaces,
# the command runs as it is and needs those things free.
#
#   scripts/isolated.sh ctest -j 4
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

if [ "${UPDATER_ISOLATED:-}" != 1 ] && command -v ip >/dev/null 2>&1; then
  inner='ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"'
  if [ "$(id -u)" -eq 0 ] && unshare -mn --propagation private true 2>/dev/null; then
    exec env UPDATER_ISOLATED=1 unshare -mn --propagation private sh -c "$inner" sh "$@"
  elif unshare -r -mn --propagation private true 2>/dev/null; then
    exec env UPDATER_ISOLATED=1 unshare -r -mn --propagation private sh -c "$inner" sh "$@"
  fi
  echo "isolated.sh: no private namespaces here; running with the machine's loopback and /dev/shm" \
       "(127.0.0.1:1883 and UDP 43720 must be free)" >&2
fi
exec "$@"
