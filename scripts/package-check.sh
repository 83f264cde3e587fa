#!/usr/bin/env bash
# The device's release packages, checked as a release engineer would: the
# armhf release build made twice, in two build folders of different names,
# must give the same bytes (.debs and the debug-symbol archive); lintian
# must find no error in them. Prints lintian's full output.
#
#   scripts/package-check.sh [OUT_DIR]     (default build-package-check)
#
# Needs the armhf cross toolchain and libraries (scripts/cross-test.sh
# installs them) and lintian; JOBS sets the build's parallel jobs.
set -euo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --version) echo "package-check.sh (updater)"; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-package-check}
jobs=${JOBS:-4}
command -v lintian >/dev/null || { echo "package-check.sh: lintian not found (apt-get install lintian)" >&2; exit 1; }

build() {
  local dir=$1
  rm -rf "$dir"
  cmake --preset device-armhf -S "$root" -B "$dir" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 &&
    (cd "$dir" && cpack -G DEB -B "$dir/packages" >>"$dir.log" 2>&1) ||
    { tail -n 30 "$dir.log" >&2; echo "package-check.sh: the build in $dir failed ($dir.log)" >&2; exit 1; }
  rm -rf "$dir/packages/_CPack_Packages"
}

mkdir -p "$out"
echo "package-check: two release builds (armhf) in $out" >&2
build "$out/first"
build "$out/second-build-folder"

status=0
for file in "$out"/first/packages/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$out/second-build-folder/packages/$name"; then
    echo "same bytes: $name ($(stat -c %s "$file") bytes)"
  else
    echo "DIFFERENT: $name" >&2
    status=1
  fi
done

echo "lintian:"
lintian_out=$(lintian "$out"/first/packages/*.deb 2>&1 | grep -v '^running with root privileges' || true)
printf '%s\n' "${lintian_out:-(nothing)}" | sed 's/^/  /'
if grep -q '^E:' <<<"$lintian_out"; then
  echo "package-check.sh: lintian found errors" >&2
  status=1
fi
exit "$status"
