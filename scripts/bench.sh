#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them, each through
# scripts/isolated.sh (a loopback and a /dev/shm of its own, so the broker
# port and the announcement names never meet another run's), then prints one
# summary table. The benchmarks print figures, never a verdict; the table is
# followed by the full outputs' folder.
#
#   scripts/bench.sh                          build-bench, RelWithDebInfo
#   BUILD_DIR=build-x scripts/bench.sh        another build folder
#   BUILD_TYPE=Release scripts/bench.sh       Release or RelWithDebInfo
#   scripts/bench.sh --compare OTHER_UPDATER  update_bench --compare and
#                                             memory_bench --updater with
#                                             another build of the service
#                                             (built with the same device root)
#   JOBS=4 scripts/bench.sh                   parallel build jobs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
type=${BUILD_TYPE:-RelWithDebInfo}
jobs=${JOBS:-$(nproc)}
other=""
if [ $# -gt 0 ]; then
  [ "$1" = --compare ] && [ $# -eq 2 ] || { echo "usage: $0 [--compare OTHER_UPDATER]" >&2; exit 2; }
  other=$2
fi
case "$type" in Release | RelWithDebInfo) ;; *) echo "bench.sh: BUILD_TYPE must be Release or RelWithDebInfo" >&2; exit 2 ;; esac

# A folder configured before keeps its device root (the service and the
# benchmarks agree on it at build time).
configure=(-DCMAKE_BUILD_TYPE="$type" -DUPDATER_BUILD_BENCH=ON -DUPDATER_BUILD_TESTS=ON -DUPDATER_SANITIZE=)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DUPDATER_DEVICE_ROOT="$build/device")
echo "=== configure and build $build ($type)" >&2
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target updater core_bench crc_bench migration_bench mqtt_roundtrip_bench \
  update_bench memory_bench >/dev/null

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
failed=()
run() {  # name, command...
  local name=$1
  shift
  echo "=== $name" >&2
  if ! (cd "$build" && "$root/scripts/isolated.sh" "$@") >"$out/$name.txt" 2>"$out/$name.err"; then
    failed+=("$name")
    echo "bench.sh: $name failed (see $out/$name.err)" >&2
  fi
}
gbench() {  # name: a Google Benchmark program, its table also as JSON
  run "$1" "bench/$1" --benchmark_out="$out/$1.json" --benchmark_out_format=json
}

gbench core_bench
gbench crc_bench
gbench migration_bench
gbench mqtt_roundtrip_bench
if [ -n "$other" ]; then
  run update_bench bench/update_bench --compare "$other"
  run memory_bench_other bench/memory_bench --updater "$other"
else
  run update_bench bench/update_bench
fi
run update_bench_syscalls bench/update_bench --syscalls
run memory_bench bench/memory_bench

# One row per Google Benchmark entry (its real time, and its throughput or
# heap counter when it has one), then each program's own "summary:" lines.
echo
printf '%-22s %-44s %s\n' "benchmark" "measure" "figure"
printf '%-22s %-44s %s\n' "---------" "-------" "------"
for name in core_bench crc_bench migration_bench mqtt_roundtrip_bench; do
  [ -f "$out/$name.json" ] || continue
  # The JSON report has one key per line inside each benchmark's braces.
  awk -v bench="$name" '
    function value(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
    /"benchmarks": \[/ { inside = 1; next }
    !inside { next }
    /^ *{/ { delete field; next }
    /^ *"[a-z_]+": / { key = $1; gsub(/[":]/, "", key); field[key] = value($0); next }
    /^ *}/ {
      if (!("name" in field) || field["run_type"] == "aggregate") next
      figure = sprintf("%.4g %s", field["real_time"], field["time_unit"])
      if ("bytes_per_second" in field) figure = figure sprintf(", %.3g GB/s", field["bytes_per_second"] / 1e9)
      if ("peak_heap_bytes" in field) figure = figure sprintf(", peak heap %d bytes", field["peak_heap_bytes"])
      printf "%-22s %-44s %s\n", bench, field["name"], figure
      delete field
    }' "$out/$name.json"
done
for name in crc_bench update_bench update_bench_syscalls memory_bench memory_bench_other; do
  [ -f "$out/$name.txt" ] || continue
  grep '^summary: ' "$out/$name.txt" | sed 's/^summary: //' | while IFS= read -r line; do
    printf '%-22s %s\n' "$name" "$line"
  done
done
echo
echo "outputs: $out" >&2
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench.sh: failed to run: ${failed[*]}" >&2
  exit 1
fi
