#!/usr/bin/env bash
# Runs one test program with a time limit, and when the limit is reached
# prints where the program was before it is killed: a backtrace of each of
# its threads (gdb; under qemu-user these are the emulator's own threads,
# which show where the guest waits), or, without gdb, each thread's system
# call and kernel stack. ctest's own TIMEOUT of the test lies a minute
# above the limit, for the report.
#
#   scripts/test-watchdog.sh LIMIT_SECONDS PROGRAM [ARGS...]
#
# Exit status: the program's; 124 when it was stopped at the limit.
set -uo pipefail

if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [ $# -lt 2 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 LIMIT_SECONDS PROGRAM [ARGS...]" >&2
  exit 2
fi
limit=$1
shift

# The process and all its descendants, parents first.
family() {
  local pid
  for pid in "$@"; do
    echo "$pid"
    # shellcheck disable=SC2046
    family $(ps -o pid= --ppid "$pid" 2>/dev/null)
  done
}

dump() {
  local pid=$1
  shift
  echo "=== test-watchdog: '$*' still running after ${limit} s; where it is:" >&2
  ps -o pid,ppid,stat,etime,args -p "$(family "$pid" | paste -sd, -)" >&2 2>/dev/null || true
  if command -v gdb >/dev/null 2>&1; then
    timeout 60 gdb -p "$pid" -batch -nx -ex "set pagination off" -ex "info threads" -ex "thread apply all bt" \
      </dev/null >&2 2>&1 || true
  else
    for task in /proc/"$pid"/task/*; do
      echo "--- thread ${task##*/} ($(cat "$task/comm" 2>/dev/null)): syscall $(cat "$task/syscall" 2>/dev/null)" >&2
      cat "$task/stack" >&2 2>/dev/null || true
    done
  fi
  echo "=== test-watchdog: killing $pid" >&2
}

"$@" &
child=$!
(
  sleep "$limit" </dev/null >/dev/null 2>&1 &
  nap=$!
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  wait "$nap"
  if kill -0 "$child" 2>/dev/null; then
    dump "$child" "$@"
    touch "${TMPDIR:-/tmp}/test-watchdog.$child"
    # shellcheck disable=SC2046
    kill -KILL $(family "$child") 2>/dev/null
  fi
) &
dog=$!
wait "$child"
status=$?
kill -TERM "$dog" 2>/dev/null
wait "$dog" 2>/dev/null
if [ -e "${TMPDIR:-/tmp}/test-watchdog.$child" ]; then
  rm -f "${TMPDIR:-/tmp}/test-watchdog.$child"
  exit 124
fi
exit "$status"
