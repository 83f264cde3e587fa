#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs
# every target for a bounded time, each in its own loopback network and
# /dev/shm (scripts/isolated.sh), starting from its seed corpus and the
# inputs kept in fuzz/regressions. The repository's corpus is copied to a
# work folder first, so a run leaves the checkout as it was, except that
# every input that made a target fail is kept in fuzz/regressions/<target>/,
# where the test suite's replay (tests/fuzz) runs it from then on.
#
#   scripts/fuzz.sh [SECONDS]      seconds per target (default 60)
#   FUZZ_JOBS=N                    targets at the same time (default: cores)
#   FUZZ_TARGETS="a_fuzz b_fuzz"   only these targets
#   FUZZ_BUILD_DIR=dir             build folder (default build-fuzz)
#
# Exits 0 when no target failed, 1 when one crashed, hung, ran out of memory
# or broke one of its checks, 2 on bad usage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

# Inputs longer than the default 4096 bytes where a target's input needs it:
# a whole settings record (19096 bytes) behind its two selector bytes, a
# stored record behind its five, a firmware image of one block and a bit.
max_len_of() {
  case "$1" in
    settings_conversion_fuzz) echo 19098 ;;
    storage_file_fuzz) echo 19200 ;;
    firmware_image_fuzz) echo 70000 ;;
    *) echo 4096 ;;
  esac
}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: needs clang with libFuzzer (the clang package)" >&2
  exit 1
fi

echo "=== fuzz: configure and build in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DUPDATER_BUILD_FUZZ=ON -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF -DUPDATER_WERROR=ON \
  -DUPDATER_DEVICE_ROOT="$build/device" >/dev/null
# The targets only: the tools are no input of theirs.
cmake --build "$build" -j "$jobs" --target fuzz_targets

targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')}
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

run_target() {
  local name=$1 dir="$work/$1" status=0
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$root/fuzz/corpus/$name/." "$dir/corpus/" 2>/dev/null || true
  cp -r "$root/fuzz/regressions/$name/." "$dir/corpus/" 2>/dev/null || true
  ( cd "$dir" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/scripts/isolated.sh" "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" \
      -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=artifacts/ corpus ) >"$dir/log" 2>&1 ||
    status=$?
  echo "$status" >"$dir/status"
}

echo "=== fuzz: $(echo "$targets" | wc -w) targets, ${seconds}s each, $jobs at a time" >&2
running=0
for name in $targets; do
  [ -x "$build/fuzz/$name" ] || { echo "fuzz: no target $name" >&2; exit 2; }
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

failed=0
printf '%-30s %12s %8s  %s\n' target executions exec/s result
for name in $targets; do
  dir="$work/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  status=$(cat "$dir/status" 2>/dev/null || echo 1)
  found=$(ls "$dir/artifacts" 2>/dev/null | wc -l)
  if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
    result=ok
  else
    failed=1
    result="FAILED (status $status)"
    mkdir -p "$root/fuzz/regressions/$name"
    for artifact in "$dir"/artifacts/*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$root/fuzz/regressions/$name/"
      result="$result, kept fuzz/regressions/$name/$(basename "$artifact")"
    done
    echo "--- $name: the end of its log" >&2
    tail -n 40 "$dir/log" >&2
  fi
  printf '%-30s %12s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
done
exit "$failed"
