#!/usr/bin/env bash
# Runs the service's main job on a simulated device on this machine: the
# device broker with the generated accounts (started as on the device: from
# the deploy configuration, as its own user when run as root; plus the
# tools' account for fwpush), the readiness and device data
# announcements, a kernel command line naming a header partition (running
# firmware 1.00.3, boot sequence 41) and an empty fallback partition, all as
# files under sim/device; starts the updater, builds an image with fwimage,
# pushes it with fwpush, and shows the result and the service's log.
# Ctrl-C or the end of the demo stops everything it started.
#
#   scripts/simulate.sh                 the demo with a 2 MiB payload
#   PAYLOAD_BYTES=5000000 scripts/simulate.sh
#   JOBS=4 scripts/simulate.sh          parallel build jobs (default: cores)
#
# The simulated partition ends where the image ends (the updater writes the
# blocks into an empty file), so the CRC-64 that the service computes over
# the whole partition equals the one that fwimage stamped into the header.
# Each run empties the fallback file first: a smaller image pushed after a
# larger one would leave the larger one's tail in it, and the CRC-64 over
# the whole partition would not hold. The image is sim/image.bin, in the
# checkout, not in a folder that every user shares.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-sim"
sim="$root/sim"
device="$sim/device"
payload_bytes=${PAYLOAD_BYTES:-2097152}
jobs=${JOBS:-$(nproc)}

say() { printf '\n=== %s\n' "$*" >&2; }
die() { printf 'simulate.sh: %s\n' "$*" >&2; exit 1; }

broker_pid=""
updater_pid=""
push_pid=""
announced=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$push_pid" ] && kill -0 "$push_pid" 2>/dev/null; then
    kill -TERM "$push_pid" 2>/dev/null || true
    wait "$push_pid" 2>/dev/null || true
  fi
  if [ -n "$updater_pid" ] && kill -0 "$updater_pid" 2>/dev/null; then
    echo "simulate.sh: stopping the updater ($updater_pid)" >&2
    kill -TERM "$updater_pid" 2>/dev/null || true
    wait "$updater_pid" 2>/dev/null || true
  fi
  if [ -n "$broker_pid" ] && kill -0 "$broker_pid" 2>/dev/null; then
    echo "simulate.sh: stopping the broker ($broker_pid)" >&2
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  if [ -n "$announced" ]; then "$build/tools/devsim" withdraw >/dev/null 2>&1 || true; fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo "simulate.sh: interrupted" >&2; exit 130' INT TERM

say "packages"
"$root/scripts/install-deps.sh"

say "build ($build, device root $device)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_DEVICE_ROOT="$device" \
  -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target updater fwimage fwpush devsim settings-tool
bin="$build/tools"

# A broker already on the port would take the service's connection.
if (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null; then
  die "something already listens on 127.0.0.1:1883 (a system mosquitto? stop it: sudo systemctl stop mosquitto)"
fi

say "device folders and accounts"
rm -rf "$sim/broker" "$device/dev" "$device/proc"
mkdir -p "$sim/broker" "$device/dev" "$device/proc"
# The tools' account, which fwpush uses, exists only on a development device.
"$root/deploy/accounts.sh" --with-tools --config "$root/deploy/mosquitto.conf" "$device/etc/updater/mqtt" "$sim/broker"
conf="$sim/broker/mosquitto.conf"

say "broker on 127.0.0.1:1883"
# As on the device: the deploy configuration (only its folder moved), and,
# started as root, the broker drops to its own user "mosquitto" before it
# reads the password file and the ACL. It logs to syslog as on the device.
mosquitto -c "$conf" >"$sim/broker.out" 2>&1 &
broker_pid=$!
# Why a broker would not start shows only in its log: once more, for two
# seconds, with the log on standard error.
broker_failed() {
  local probe="$sim/broker.probe.conf"
  sed 's/^log_dest .*/log_dest stderr/' "$conf" >"$probe"
  timeout 2 mosquitto -c "$probe" >&2 || true
  rm -f "$probe"
  die "the broker does not accept connections (its log above; $sim/broker.out)"
}
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null && break
  kill -0 "$broker_pid" 2>/dev/null || broker_failed
  sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null || broker_failed
echo "broker $broker_pid runs as user $(ps -o user= -p "$broker_pid")" >&2

say "announcements, command line, partitions"
"$bin/devsim" announce --serial-text SIM-0001 --mac 02:00:00:00:00:01 --serial-code 0123456789ABCDEF
announced=yes
printf 'console=ttyS0 header=%s fallback=%s quiet\n' "$device/dev/header" "$device/dev/fallback" >"$device/proc/cmdline"
echo "command line: $(cat "$device/proc/cmdline")" >&2
"$bin/fwimage" build --payload-size 0 --version 1.00.3 --boot-sequence 41 --out "$device/dev/header"
: >"$device/dev/fallback"

say "updater"
"$build/src/updater" 2>"$sim/updater.log" &
updater_pid=$!
for _ in $(seq 200); do
  grep -q "OnConnect" "$sim/updater.log" 2>/dev/null && break
  kill -0 "$updater_pid" 2>/dev/null || { cat "$sim/updater.log" >&2; die "the updater ended early"; }
  sleep 0.1
done
grep -q "OnConnect" "$sim/updater.log" || { cat "$sim/updater.log" >&2; die "the updater did not connect to the broker"; }
echo "updater $updater_pid is connected" >&2

say "image"
"$bin/fwimage" build --payload-size "$payload_bytes" --version 1.01.0 --out "$sim/image.bin"
"$bin/fwimage" info "$sim/image.bin" | sed -n '1,5p;/image checksum/,$p'

say "push"
# In the background, so that Ctrl-C or a stop signal reaches the trap at once.
"$bin/fwpush" "$sim/image.bin" &
push_pid=$!
set +e
wait "$push_pid"
push_status=$?
set -e
push_pid=""

say "result"
if [ "$push_status" -eq 0 ]; then
  echo "fwpush: exit status 0"
  # The partition holds the image with the next boot sequence number (41 + 1).
  if cmp -s <(tail -c +49 "$device/dev/fallback") <(tail -c +49 "$sim/image.bin") &&
     cmp -s <(head -c 40 "$device/dev/fallback") <(head -c 40 "$sim/image.bin"); then
    echo "fallback partition: the image, $(stat -c %s "$device/dev/fallback") bytes," \
         "boot sequence $(od -An -tu4 -j40 -N4 "$device/dev/fallback" | tr -d ' ')"
  else
    echo "fallback partition: DIFFERS from the image"
    push_status=1
  fi
else
  echo "fwpush: exit status $push_status"
fi

say "updater log ($sim/updater.log)"
sleep 0.3
grep -v 'Updater:burn offset' "$sim/updater.log" | tail -n 25
echo "($(grep -c 'Updater:burn offset' "$sim/updater.log") block writes logged as \"[I] Updater:burn offset:...\")"
exit "$push_status"
