#!/usr/bin/env bash
# Builds the service and runs every test: a plain build with warnings as
# errors, a build with AddressSanitizer and UBSan, and a ThreadSanitizer
# build, each running the whole suite. The tests run in a network and mount
# namespace of their own where the machine allows it (scripts/isolated.sh),
# so a broker already on 127.0.0.1:1883 may stay running.
#
#   scripts/test.sh            all three
#   scripts/test.sh plain      one of them: plain, asan or tsan
#   JOBS=4 scripts/test.sh     parallel build and test jobs (default: cores)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(plain asan tsan)
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

# Without namespaces of its own the suite needs 127.0.0.1:1883 free: a broker
# started by the system package is stopped for the run and started again.
if ! unshare -mn --propagation private true 2>/dev/null && ! unshare -r -mn --propagation private true 2>/dev/null &&
   command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet mosquitto 2>/dev/null; then
  echo "stopping the system's mosquitto for the run (the tests run their own broker on 1883)" >&2
  sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  sudo_if_needed systemctl stop mosquitto
  trap 'sudo_if_needed systemctl start mosquitto' EXIT
fi


run_mode() {
  local mode=$1 dir="$root/build-test-$1" sanitize=""
  case "$mode" in
    plain) ;;
    asan) sanitize="address,undefined" ;;
    tsan) sanitize="thread" ;;
    *) echo "unknown mode '$mode' (plain, asan or tsan)" >&2; exit 2 ;;
  esac
  echo "=== $mode: configure and build in $dir" >&2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON \
    -DUPDATER_SANITIZE="$sanitize" -DUPDATER_DEVICE_ROOT="$dir/device" \
    -DUPDATER_BUILD_BENCH=$([ "$mode" = plain ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $mode: run tests" >&2
  local runner=()
  # ThreadSanitizer needs a fixed address layout on kernels with high mmap entropy.
  [ "$mode" = tsan ] && runner=(setarch "$(uname -m)" -R)
  ( cd "$dir" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$root/scripts/isolated.sh" "${runner[@]}" ctest --output-on-failure -j "$jobs" )
}

for mode in "${modes[@]}"; do run_mode "$mode"; done
echo "=== all tests passed (${modes[*]})" >&2
