#!/usr/bin/env bash
# Cross-builds the service, its tools and its tests for the device's ARM
# Linux with Debian's cross toolchain (CMakePresets.json, cmake/toolchains)
# and runs the whole suite under qemu-user. The target's libraries come from
# Debian's multiarch packages; what is missing is installed with apt-get
# (through sudo when not root), the host packages it would upgrade named
# first.
#
# The suite starts ARM programs of its own (updater, fwpush, devsim,
# settings-tool, updater-faults) by plain exec, from the tests and from their
# shells. They run through qemu by a binfmt_misc handler registered in a user
# namespace of the run's own (Linux 6.7 and later), which nothing outside it
# sees; the broker and rsyslogd stay the machine's own programs. The tests
# run in their own network and mount namespace as on the host
# (scripts/isolated.sh).
#
#   scripts/cross-test.sh armhf          (or arm64)
#   JOBS=2 scripts/cross-test.sh armhf   parallel build and test jobs (default: cores)
#   BUILD_DIR=dir scripts/cross-test.sh armhf   build folder (default: build-<arch>)
#   scripts/cross-test.sh armhf -DNAME=VALUE...   further settings for the configure step
#
# Exit status 77 (after the build) when this machine cannot run ARM programs
# at all: no private binfmt_misc and no handler of the machine's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case "$arch" in
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm
         magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00' ;;
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64
         magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00' ;;
  *) echo "usage: $0 armhf|arm64 [-DNAME=VALUE...]" >&2; exit 2 ;;
esac
shift
# Any OS ABI byte; executables and position-independent ones (e_type 2 and 3).
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
jobs=${JOBS:-$(nproc)}
dir=${BUILD_DIR:-$root/build-$arch}
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

# The host's side: cmake, the broker, rsyslogd, iproute2 for the namespaces.
"$root/scripts/install-deps.sh"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The programs run on the target's multiarch libraries (libc6, libstdc++6):
# see cmake/toolchains/debian-cross.cmake.
wanted=("gcc-$triplet" "g++-$triplet" nlohmann-json3-dev "libstdc++6:$arch"
        "libmosquitto-dev:$arch" "libssl-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch")
command -v "$qemu" >/dev/null || command -v "$qemu-static" >/dev/null || wanted+=(qemu-user)
missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "cross-test: adding the dpkg architecture $arch (multiarch)" >&2
    "${as_root[@]}" dpkg --add-architecture "$arch"
  fi
  "${as_root[@]}" apt-get update -q
  # The target's libraries must have the very version of their host twins
  # (libc6, libssl3, ...): apt upgrades the host's where they are older.
  upgrades=$(apt-get -s install --no-install-recommends "${missing[@]}" |
             sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/  \1 \2 -> \3/p')
  if [ -n "$upgrades" ]; then
    echo "cross-test: installing the $arch packages upgrades these host packages to the versions of their $arch twins:" >&2
    echo "$upgrades" >&2
  fi
  echo "cross-test: installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
qemu_path=$(command -v "$qemu" || command -v "$qemu-static")

echo "=== $arch: configure and build in $dir" >&2
(cd "$root" && cmake --preset "$arch" -B "$dir" -DUPDATER_DEVICE_ROOT="$dir/device" "$@" >/dev/null)
grep -q '^UPDATER_QEMU:FILEPATH=/' "$dir/CMakeCache.txt" ||
  { echo "cross-test: the build found no $qemu: the tests would not run" >&2; exit 1; }
cmake --build "$dir" -j "$jobs"

echo "=== $arch: run tests under $qemu_path" >&2
# Every ARM program, ctest's own and the tests' children, finds the target's
# loader and libraries where the build's emulator looks for them.
QEMU_LD_PREFIX=$(sed -n 's/^UPDATER_EMULATOR_ROOT:INTERNAL=//p' "$dir/CMakeCache.txt")
export QEMU_LD_PREFIX
binfmt_dir=$dir/binfmt_misc
mkdir -p "$binfmt_dir"
# F: the kernel opens the emulator at once, so it is found from any mount namespace.
handler=":updater-$qemu:M::$magic:$mask:$qemu_path:F"

# Runs "$@" in a user and mount namespace of its own whose binfmt_misc
# starts ARM programs through qemu.
with_arm_handler() {
  local register='mount -t binfmt_misc binfmt_misc "$1" && printf "%s" "$2" > "$1/register" && shift 2 && exec "$@"'
  local inner=(sh -c "$register" sh "$binfmt_dir" "$handler" "$@")
  if [ "$(id -u)" -ne 0 ]; then
    unshare --user --map-root-user --mount --propagation private "${inner[@]}"
    return
  fi
  # Root maps every user and group into the namespace, so that files made
  # there may still be given to "mosquitto" (deploy/accounts.sh). The maps
  # are written from outside once the namespace exists; the exec after that
  # gives the namespace's root its capabilities in it.
  local go=$dir/binfmt.go ours pid status=0
  rm -f "$go" && mkfifo "$go"
  ours=$(readlink /proc/self/ns/user)
  unshare --user --mount --propagation private \
    sh -c 'read -r word < "$1" && [ "$word" = mapped ] && shift && exec "$@"' sh "$go" "${inner[@]}" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" = "$ours" ]; do sleep 0.01; done
  exec 3<>"$go"  # never blocks, even when the namespace failed to start
  if echo "0 0 4294967295" 2>/dev/null > "/proc/$pid/uid_map" && echo "0 0 4294967295" 2>/dev/null > "/proc/$pid/gid_map"; then
    echo mapped >&3
  else
    echo failed >&3
  fi
  wait "$pid" || status=$?
  exec 3>&-
  rm -f "$go"
  return "$status"
}

runner=(with_arm_handler)
if ! with_arm_handler true 2>/dev/null; then
  if [ -e "/proc/sys/fs/binfmt_misc/$qemu" ] || [ -e "/proc/sys/fs/binfmt_misc/$qemu-static" ]; then
    echo "cross-test: no private binfmt_misc here (Linux $(uname -r)); using the machine's $qemu handler" >&2
    runner=()
  else
    echo "cross-test: cannot register a private $qemu handler (needs Linux 6.7+ and user namespaces;" \
         "this is $(uname -r)), and the machine has none: the $arch suite cannot run here" >&2
    exit 77
  fi
fi
# One case cannot hold under qemu-user: it waits for the updater's handler in
# /proc/PID/status, where qemu's own handlers show from the start, so its
# signal comes before the program's handler.
export GTEST_FILTER=-UpdaterProcessTest.StopSignalBeforeTheReadinessWaitBeginsIsNotLost
(cd "$dir" && "${runner[@]}" "$root/scripts/isolated.sh" ctest --output-on-failure -j "$jobs")
echo "=== $arch: all tests passed" >&2
