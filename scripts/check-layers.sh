#!/usr/bin/env bash
# Checks the layering at link time: builds every library of the service as a
# shared object linked with -z defs against only what its layer names
# (cmake/Layers.cmake, UPDATER_LAYER_LINK_CHECK), so a function of a higher
# layer that a lower one declares by hand and calls fails to link. The
# configure step refuses an include that leaves its library's folder.
#
#   scripts/check-layers.sh               in build-layers
#   BUILD_DIR=dir JOBS=n scripts/check-layers.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build-layers}
jobs=${JOBS:-$(nproc)}
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "usage: $0 (no arguments; see --help)" >&2; exit 2 ;;
esac

layers=(updater_core updater_platform updater_diagnostics updater_messaging updater_settings_versions updater_toolkit
        updater_settings updater_update updater_service)
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON -DUPDATER_LAYER_LINK_CHECK=ON \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${layers[@]}"
echo "check-layers: each of the ${#layers[@]} layers links on its own and what it names" >&2
