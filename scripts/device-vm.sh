#!/usr/bin/env bash
# The whole device under emulation: an armhf Debian 12 root file system
# (debootstrap) with systemd and mosquitto, the project's armhf packages
# installed into it, booted with qemu-system-arm (-M virt) on Debian's armmp
# kernel, with the header and fallback partitions as virtio block devices
# named on the kernel command line. In the guest, systemd starts the
# first-boot unit (the accounts), the broker from the deploy configuration
# under its own user, and the updater; a VM-only unit announces readiness
# and device data with devsim, and another pushes an image with fwpush
# against the guest's own broker (which listens on the guest's 127.0.0.1
# only) and powers the guest off. The host then checks the status
# "Success" on the serial console and the image's bytes and boot sequence
# number in the fallback image file, and prints the update's time: fwpush's
# from its first block sent to the status ("device-vm.sh: update of N
# blocks: X ms (fwpush, first block to status)"), with its per-block timing
# (fwpush --timing) kept in the run's folder as fwpush-timing.csv.
#
#   sudo scripts/device-vm.sh                 build, boot, push, check
#   UPDATER_VM_CACHE=DIR scripts/device-vm.sh  cache of the base root file system
#                                             and the kernel (default ~/.cache/updater-vm)
#   VM_RUN_DIR=DIR                            this run's folder (default: a new one,
#                                             UPDATER_VM_CACHE/runs/run.XXXXXX)
#   VM_SOURCE_DIR=DIR                         the source tree the packages are built from
#                                             (default this script's own checkout), e.g. an
#                                             older commit's worktree, booted and pushed by
#                                             this version of the script
#   BUILD_DIR=DIR                             the armhf build (default build-vm-armhf in
#                                             the source tree)
#   VM_TIMEOUT=SECONDS                        the guest's whole run (default 1200)
#   PAYLOAD_BYTES=N                           the image's payload (default 3000000)
#   VM_INSTALL=running                        install the packages on the running guest
#                                             (their postinst path) instead of into the image
#   VM_INTERRUPTED_FIRST_BOOT=1               the image holds what a first boot cut short
#                                             leaves (an empty secret, the plain password
#                                             list not yet hashed, no passwd, no acl):
#                                             the first-boot unit must finish the job
#   VM_HUNG_SERVICE=1                         before the push the updater is frozen
#                                             (SIGSTOP): systemd's watchdog must kill and
#                                             restart it, and the push goes to the new one
#   VM_AFTER_2038=1                           the guest's clock is set to 2040-01-01 before
#                                             the push (what a 32-bit time_t userland does
#                                             then: deploy/README.md)
#
# The first run makes the base root file system (a few hundred MB of
# Debian packages, their set-up under qemu-user) and keeps it in the cache;
# later runs copy it. Runs side by side share the base (made once, under a
# lock, then only read) and the build (under a lock while it builds), each
# in a run folder of its own. Only the VM gets the tools' account (a drop-in of the
# first-boot unit adds --with-tools), the announcement and push units, and
# a drop-in that lets the updater's sandbox reach virtio disks (its unit
# allows /dev/mtdblock*, the device's partitions). The broker's
# configuration is the deploy one, unchanged.
#
# Runs as root: debootstrap, a chroot for dpkg (in a user namespace whose own
# binfmt_misc hands ARM programs to qemu-arm-static; Linux 6.7 and later,
# or the machine's qemu-arm handler), and the root file system's owners.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source_root=$(cd "${VM_SOURCE_DIR:-$root}" && pwd)
cache=${UPDATER_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/updater-vm}
build=${BUILD_DIR:-$source_root/build-vm-armhf}
vm_timeout=${VM_TIMEOUT:-1200}
payload_bytes=${PAYLOAD_BYTES:-3000000}
vm_install=${VM_INSTALL:-image}
case "$vm_install" in image|running) ;; *) echo "device-vm.sh: VM_INSTALL is image or running" >&2; exit 2 ;; esac
interrupted_first_boot=${VM_INTERRUPTED_FIRST_BOOT:-}
hung_service=${VM_HUNG_SERVICE:-}
after_2038=${VM_AFTER_2038:-}
jobs=${JOBS:-$(nproc)}
suite=bookworm
base=$cache/base-$suite-armhf
partition_bytes=14876672  # the fallback partition: 227 blocks of 64 KiB

say() { printf '\n=== %s\n' "$*" >&2; }
die() { printf 'device-vm.sh: %s\n' "$*" >&2; exit 1; }
started=$SECONDS
phase_start=$SECONDS
timings=()
phase_done() { timings+=("$(printf '%-34s %4ds' "$1" $((SECONDS - phase_start)))"); phase_start=$SECONDS; }

# What runs in the background (a chroot's namespace, the guest) ends with
# the script: the namespace's processes die with its unshare (--kill-child).
running_pid=""
stop_running() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$running_pid" ] && kill -0 "$running_pid" 2>/dev/null; then
    kill -TERM "$running_pid" 2>/dev/null || true
    wait "$running_pid" 2>/dev/null || true
  fi
  exit "$status"
}
trap stop_running EXIT
trap 'echo "device-vm.sh: interrupted" >&2; exit 130' INT TERM

[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, chroot, the root file system's owners): sudo $0"

# ---- host packages ----
say "host packages"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
wanted=(debootstrap qemu-system-arm qemu-user-static e2fsprogs cmake pkg-config
        gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf nlohmann-json3-dev
        libmosquitto-dev:armhf libstdc++6:armhf dpkg-dev)
missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
  apt-get update -q
  echo "device-vm: installing ${missing[*]}" >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
qemu_user=$(command -v qemu-arm-static)
phase_done "host packages"

# ---- ARM programs in a chroot ----
# ELF 32-bit little-endian ARM executables, also position-independent ones.
arm_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
arm_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Runs "$@" chrooted into DIR in a user (every id mapped as it is), mount,
# PID and network namespace of its own, whose binfmt_misc starts ARM
# programs through the static qemu (F: opened now, so found from the chroot).
private_arm_chroot() {
  local dir=$1; shift
  local go binfmt pid status=0 ours
  go=$(mktemp -u "$cache/.go.XXXXXX")
  binfmt=$(mktemp -d "$cache/.binfmt.XXXXXX")
  mkfifo "$go"
  local inner='read -r word < "$1" && [ "$word" = mapped ] || exit 1
    mount -t binfmt_misc binfmt_misc "$2" && printf "%s" "$3" > "$2/register" || exit 1
    dir=$4; shift 4
    if [ -L "$dir/proc" ]; then rm -f "$dir/proc"; mkdir "$dir/proc"; fi
    mount -t proc proc "$dir/proc" && mount -t sysfs sysfs "$dir/sys" || exit 1
    exec chroot "$dir" "$@"'
  ours=$(readlink /proc/self/ns/user)
  unshare --user --mount --pid --net --fork --kill-child --propagation private \
    sh -c "$inner" sh "$go" "$binfmt" ":device-vm-arm:M::$arm_magic:$arm_mask:$qemu_user:F" "$dir" "$@" &
  pid=$!
  running_pid=$pid
  while kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" = "$ours" ]; do sleep 0.01; done
  exec 3<>"$go"
  if echo "0 0 4294967295" 2>/dev/null >"/proc/$pid/uid_map" && echo "0 0 4294967295" 2>/dev/null >"/proc/$pid/gid_map"; then
    echo mapped >&3
  else
    echo failed >&3
  fi
  wait "$pid" || status=$?
  running_pid=""
  exec 3>&-
  rm -f "$go"
  rmdir "$binfmt" 2>/dev/null || true
  return "$status"
}

# The same through the machine's own qemu-arm handler, where there is one.
machine_arm_chroot() {
  local dir=$1; shift
  unshare --mount --propagation private sh -c '
    dir=$1; shift
    if [ -L "$dir/proc" ]; then rm -f "$dir/proc"; mkdir "$dir/proc"; fi
    mount -t proc proc "$dir/proc" && mount -t sysfs sysfs "$dir/sys" && exec chroot "$dir" "$@"' sh "$dir" "$@"
}

# A chroot into a folder without programs ends with 127 once the namespaces
# and the handler are in place, with 1 when they could not be made.
arm_chroot=""
mkdir -p "$cache"
probe=$(mktemp -d "$cache/.probe.XXXXXX")
mkdir -p "$probe/proc" "$probe/sys"
set +e
private_arm_chroot "$probe" /nonexistent >/dev/null 2>&1
probe_status=$?
set -e
rm -rf "$probe"
if [ "$probe_status" -eq 127 ]; then
  arm_chroot=private_arm_chroot
elif grep -qs '^flags: .*F' /proc/sys/fs/binfmt_misc/qemu-arm; then
  echo "device-vm: no private binfmt_misc here (Linux $(uname -r)); using the machine's qemu-arm handler" >&2
  arm_chroot=machine_arm_chroot
else
  die "cannot run ARM programs in a chroot: no private binfmt_misc (Linux 6.7+ with user namespaces; this is $(uname -r)) and no qemu-arm handler with the F flag on the machine"
fi

# ---- this run's folder ----
mkdir -p "$cache/runs"
if [ -n "${VM_RUN_DIR:-}" ]; then
  run=$VM_RUN_DIR
  rm -rf "$run"
  mkdir -p "$run"
else
  run=$(mktemp -d "$cache/runs/run.XXXXXX")
fi
run=$(cd "$run" && pwd)
echo "device-vm: this run's folder: $run" >&2

# ---- the project's armhf packages ----
say "armhf build and packages ($build, from $source_root)"
mkdir -p "$build"
exec 8>"$build/.device-vm.lock"
flock 8
cmake -S "$source_root" -B "$build" --toolchain "$source_root/cmake/toolchains/armhf.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >"$build/device-vm-build.log" 2>&1 ||
  { tail -n 30 "$build/device-vm-build.log" >&2; die "the armhf build failed ($build/device-vm-build.log)"; }
[ -e "$build/CPackConfig.cmake" ] ||
  die "the build has no packaging rules: the top-level CMakeLists.txt includes cmake/Install.cmake at its end"
(cd "$build" && cpack -G DEB -B "$run/packages" >>"$build/device-vm-build.log" 2>&1) ||
  { tail -n 30 "$build/device-vm-build.log" >&2; die "cpack failed ($build/device-vm-build.log)"; }
rm -rf "$run/packages/_CPack_Packages"
cp "$build/tools/fwimage" "$run/fwimage"
exec 8>&-
service_deb=$(ls "$run"/packages/updater_*_armhf.deb)
tools_deb=$(ls "$run"/packages/updater-tools_*_armhf.deb)
dpkg-deb -f "$service_deb" Package Version Architecture Depends >&2
phase_done "armhf build and packages"

# ---- the base root file system (cached) ----
# The Debian mirror this machine's apt uses.
mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$({ grep -rhoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null || true; } |
           sed -n '1s/ //gp')
fi
mirror=${mirror:-http://deb.debian.org/debian}
# Made by one run at a time; read (copied) by any number once complete.
exec 9>"$cache/base.lock"
flock 9
if [ ! -e "$base/complete" ]; then
  say "base root file system: Debian $suite armhf from $mirror (once; cached in $base)"
  rm -rf "$base"
  mkdir -p "$base"
  debootstrap --arch=armhf --foreign --variant=minbase \
    --include=systemd,systemd-sysv,udev,dbus,mosquitto,linux-image-armmp,initramfs-tools,kmod,procps,iproute2 \
    "$suite" "$base/rootfs" "$mirror" >"$base/debootstrap.log" 2>&1 ||
    { tail -n 20 "$base/debootstrap.log" >&2; die "debootstrap (first stage) failed: $base/debootstrap.log"; }
  # The initramfs needs only what mounts a virtio disk: far quicker to make
  # under qemu-user than Debian's "most".
  mkdir -p "$base/rootfs/etc/initramfs-tools/conf.d" "$base/rootfs/usr/share/initramfs-tools/modules.d"
  echo "MODULES=list" >"$base/rootfs/etc/initramfs-tools/conf.d/device-vm"
  printf '%s\n' virtio_mmio virtio_blk virtio_net crc32c_generic ext4 \
    >"$base/rootfs/usr/share/initramfs-tools/modules.d/device-vm"
  # debootstrap skips its device-node check where it takes the chroot for a
  # container: a user namespace may not make device nodes.
  "$arm_chroot" "$base/rootfs" /usr/bin/env container=lxc /debootstrap/debootstrap --second-stage \
    >>"$base/debootstrap.log" 2>&1 ||
    { tail -n 20 "$base/debootstrap.log" >&2; die "debootstrap (second stage) failed: $base/debootstrap.log"; }
  # A machine id of its own at the guest's first boot; a name; DHCP on the
  # user-mode network; the serial console is the kernel's.
  : >"$base/rootfs/etc/machine-id"
  echo door-station-vm >"$base/rootfs/etc/hostname"
  printf '127.0.1.1\tdoor-station-vm\n' >>"$base/rootfs/etc/hosts"
  printf '[Match]\nName=eth* en*\n\n[Network]\nDHCP=ipv4\n' >"$base/rootfs/etc/systemd/network/80-device-vm.network"
  printf '/dev/vda / ext4 rw,errors=remount-ro 0 1\n' >"$base/rootfs/etc/fstab"
  "$arm_chroot" "$base/rootfs" /bin/systemctl enable systemd-networkd.service >>"$base/debootstrap.log" 2>&1
  "$arm_chroot" "$base/rootfs" /usr/bin/apt-get clean
  kernel=$(ls "$base"/rootfs/boot/vmlinuz-*-armmp | sort -V | tail -n 1)
  initrd=$(ls "$base"/rootfs/boot/initrd.img-*-armmp | sort -V | tail -n 1)
  [ -s "$kernel" ] && [ -s "$initrd" ] || die "no armmp kernel or initrd in $base/rootfs/boot"
  cp "$kernel" "$base/vmlinuz"
  cp "$initrd" "$base/initrd.img"
  touch "$base/complete"
  phase_done "base root file system"
else
  say "base root file system: cached ($base)"
fi

flock -s 9

# ---- this run's root file system and partitions ----
say "root file system and partitions ($run)"
cp -a "$base/rootfs" "$run/rootfs"
cp "$base/vmlinuz" "$base/initrd.img" "$run/"
exec 9>&-
rootfs=$run/rootfs
mkdir -p "$rootfs/usr/local/lib/device-vm"
if [ "$vm_install" = image ]; then
  cp "$service_deb" "$tools_deb" "$rootfs/tmp/"
  "$arm_chroot" "$rootfs" /usr/bin/dpkg -i "/tmp/$(basename "$service_deb")" "/tmp/$(basename "$tools_deb")" >"$run/dpkg.log" 2>&1 ||
    { cat "$run/dpkg.log" >&2; die "dpkg -i in the root file system failed"; }
  rm -f "$rootfs"/tmp/*.deb
  grep -E '^(Setting up|Unpacking)' "$run/dpkg.log" >&2 || true
else
  # The guest installs them once it runs (push.sh), as on a device in use.
  mkdir -p "$rootfs/usr/local/lib/device-vm/packages"
  cp "$service_deb" "$tools_deb" "$rootfs/usr/local/lib/device-vm/packages/"
fi
[ ! -s "$rootfs/etc/updater/mqtt/Updater_lcl.secret" ] || die "the image holds a secret before its first boot"

# What a first boot cut short leaves (a power cut while accounts.sh ran):
# the secret file made but its data not on the medium, the plain list of
# the accounts not yet hashed, no passwd and no acl.
if [ -n "$interrupted_first_boot" ]; then
  mkdir -p "$rootfs/etc/updater/mqtt" "$rootfs/etc/mosquitto/updater"
  chmod 700 "$rootfs/etc/updater/mqtt" "$rootfs/etc/mosquitto/updater"
  : >"$rootfs/etc/updater/mqtt/Updater_lcl.secret"
  printf 'Updater_lcl:not-the-secret\n' >"$rootfs/etc/mosquitto/updater/passwd.new"
  chmod 600 "$rootfs/etc/updater/mqtt/Updater_lcl.secret" "$rootfs/etc/mosquitto/updater/passwd.new"
fi
# What push.sh does beside the push.
{
  echo "hung_service=$hung_service"
  echo "after_2038=$after_2038"
} >"$rootfs/usr/local/lib/device-vm/rows"

# VM-only: the tools' account beside the service's, made by the first-boot
# unit like the device's own.
mkdir -p "$rootfs/etc/systemd/system/updater-secrets.service.d"
cat >"$rootfs/etc/systemd/system/updater-secrets.service.d/device-vm.conf" <<'UNIT'
# The emulated device only: also the tools' account, for fwpush.
[Unit]
ConditionFileNotEmpty=|!/etc/updater/mqtt/DeviceTools_lcl.secret
[Service]
ExecStart=
ExecStart=/usr/libexec/updater/accounts.sh --with-tools /etc/updater/mqtt /etc/mosquitto/updater
UNIT
# VM-only: the partitions here are virtio disks, not /dev/mtdblock*.
mkdir -p "$rootfs/etc/systemd/system/updater.service.d"
cat >"$rootfs/etc/systemd/system/updater.service.d/device-vm.conf" <<'UNIT'
# The emulated device's partitions are virtio disks (/dev/vdb, /dev/vdc).
[Service]
DeviceAllow=block-virtblk rw
UNIT
# VM-only: the services that announce readiness and device data.
cat >"$rootfs/etc/systemd/system/device-vm-announce.service" <<'UNIT'
[Unit]
Description=Readiness and device data announcements (emulated device)
Before=updater.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/bin/devsim announce --serial-text VM-0001 --mac 02:00:00:00:00:01 --serial-code 0123456789ABCDEF
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
UNIT
# VM-only: the sending service, pushing one image, then the power-off.
cat >"$rootfs/usr/local/lib/device-vm/push.sh" <<'SCRIPT'
#!/bin/sh
# Reports on the serial console what the host checks, pushes the image
# against the guest's own broker and powers the guest off. Where the
# packages wait in packages/, they are installed first, on the running
# system; the announcements follow, which the updater waits for.
say() { echo "device-vm: $*"; }
if [ -d /usr/local/lib/device-vm/packages ]; then
  say "installing on the running system: $(cd /usr/local/lib/device-vm/packages && ls | tr '\n' ' ')"
  dpkg -i /usr/local/lib/device-vm/packages/*.deb 2>&1 | sed 's/^/device-vm: dpkg: /'
  systemctl start device-vm-announce.service
fi
say "kernel command line: $(cat /proc/cmdline)"
for disk in vda vdb vdc; do say "/dev/$disk: serial $(cat /sys/block/$disk/serial 2>/dev/null), $(($(cat /sys/block/$disk/size) * 512)) bytes"; done
say "updater-secrets.service: $(systemctl show -p Result --value updater-secrets.service), secrets: $(ls /etc/updater/mqtt | tr '\n' ' ')"
broker=$(systemctl show -p MainPID --value mosquitto.service)
say "mosquitto.service: $(systemctl is-active mosquitto.service), pid $broker, user $(ps -o user= -p "$broker")"
say "broker listens on: $(ss -Hltn 'sport = :1883' | awk '{print $4}' | tr '\n' ' ')"
connected=""
for _ in $(seq 240); do
  if journalctl -b -u updater.service --no-pager -q | grep -q "OnConnect"; then connected=yes; break; fi
  sleep 0.5
done
say "updater.service: $(systemctl is-active updater.service), connected: ${connected:-no}"
. /usr/local/lib/device-vm/rows
say "leftovers of the first boot: $(ls -A /etc/mosquitto/updater | tr '\n' ' ')"
if [ -n "$hung_service" ]; then
  # A service that makes no progress: frozen, its pings stop.
  hung=$(systemctl show -p MainPID --value updater.service)
  kill -STOP "$hung"
  say "updater.service: pid $hung frozen at $(date +%s)"
  restarted=""
  for _ in $(seq 360); do
    now=$(systemctl show -p MainPID --value updater.service)
    if [ "$now" != "$hung" ] && [ "$now" != 0 ] && [ "$(systemctl is-active updater.service)" = active ]; then
      restarted=$now; break
    fi
    sleep 0.5
  done
  say "updater.service: frozen pid $hung, now pid ${restarted:-none} at $(date +%s), restarts $(systemctl show -p NRestarts --value updater.service), watchdog: $(journalctl -b -u updater.service --no-pager -q | grep -c 'Watchdog timeout')"
  for _ in $(seq 240); do
    [ "$(journalctl -b -t Updater --no-pager -q -o cat | grep -c OnConnect)" -ge 2 ] && break
    sleep 0.5
  done
fi
if [ -n "$after_2038" ]; then
  # A userland with a 32-bit time_t may lose its journal past 2038 (and
  # with it this unit's standard output): the console only from here on,
  # and no coreutils timeout (its own 32-bit time_t refuses the date).
  exec >/dev/console 2>&1
  trap '' PIPE
  date -u -s @2208988800 >/dev/null || say "date: cannot set the clock"
  say "clock set to $(date -u '+%Y-%m-%d %H:%M:%S') UTC"
  sleep 5
  ask() { systemctl "$@" 2>&1 | tr '\n' ' '; }
  say "after 2038: system $(ask is-system-running), journald $(ask is-active systemd-journald.service), mosquitto $(ask is-active mosquitto.service), updater $(ask is-active updater.service)"
fi
start=$(date +%s)
# Emulated, a block and the final verification take longer than on the device.
# The timing goes to the root file system, where the host reads it after the power-off.
fwpush --response-timeout 30000 --status-timeout 600000 --timing /usr/local/lib/device-vm/fwpush-timing.csv \
  /usr/local/lib/device-vm/image.bin >/run/fwpush.out 2>/run/fwpush.err
status=$?
say "fwpush exit status $status after $(( $(date +%s) - start )) s"
sed 's/^/device-vm: fwpush: /' /run/fwpush.out
tail -n 5 /run/fwpush.err | sed 's/^/device-vm: fwpush stderr: /'
# The service's own log lines (its syslog ident), without the copies on its standard error.
journalctl -b -t Updater --no-pager -q -o cat | grep -v 'burn offset' | tail -n 12 | sed 's/^/device-vm: updater log: /'
sync
say "powering off"
if [ -n "$after_2038" ]; then
  # The service manager may not be able to any more.
  echo o >/proc/sysrq-trigger
fi
systemctl poweroff --no-block
SCRIPT
chmod 755 "$rootfs/usr/local/lib/device-vm/push.sh"
cat >"$rootfs/etc/systemd/system/device-vm-push.service" <<'UNIT'
[Unit]
Description=Firmware push through the local broker, then power-off (emulated device)
After=updater.service mosquitto.service device-vm-announce.service
Wants=updater.service

[Service]
Type=oneshot
ExecStart=/usr/local/lib/device-vm/push.sh
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
UNIT
mkdir -p "$rootfs/etc/systemd/system/multi-user.target.wants"
[ "$vm_install" = running ] ||
  ln -sf /etc/systemd/system/device-vm-announce.service "$rootfs/etc/systemd/system/multi-user.target.wants/"
ln -sf /etc/systemd/system/device-vm-push.service "$rootfs/etc/systemd/system/multi-user.target.wants/"

# The partitions, and the image, made by the armhf fwimage on the machine's
# multiarch libraries: the running firmware 1.00.3 with boot sequence 41 in
# the header partition, an empty fallback partition of the device's size.
fwimage=("$qemu_user" -L / "$run/fwimage")
"${fwimage[@]}" build --payload-size 0 --version 1.00.3 --boot-sequence 41 --out "$run/header.img" 2>/dev/null
truncate -s 1M "$run/header.img"
truncate -s "$partition_bytes" "$run/fallback.img"
"${fwimage[@]}" build --payload-size "$payload_bytes" --version 1.01.0 --pad-to-partition --out "$run/image.bin" 2>/dev/null
cp "$run/image.bin" "$rootfs/usr/local/lib/device-vm/image.bin"
mkfs.ext4 -q -F -L device-vm -d "$rootfs" "$run/rootfs.img" 2G >&2
rm -rf "$rootfs"
phase_done "root file system and partitions"

# ---- boot ----
say "boot (qemu-system-arm -M virt; console in $run/console.log; at most ${vm_timeout}s)"
# virtio-mmio disks appear in the guest in the reverse order of the
# options: the last one is /dev/vda.
cmdline="root=/dev/vda rw console=ttyAMA0 header=/dev/vdb fallback=/dev/vdc "
timeout "$vm_timeout" qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 1024 \
  -kernel "$run/vmlinuz" -initrd "$run/initrd.img" -append "$cmdline" \
  -drive file="$run/fallback.img",format=raw,if=none,id=fallback \
  -device virtio-blk-device,drive=fallback,serial=fallback \
  -drive file="$run/header.img",format=raw,if=none,id=header \
  -device virtio-blk-device,drive=header,serial=header \
  -drive file="$run/rootfs.img",format=raw,if=none,id=root \
  -device virtio-blk-device,drive=root,serial=root \
  -netdev user,id=net,restrict=on -device virtio-net-device,netdev=net \
  -display none -monitor none -serial file:"$run/console.log" -no-reboot &
running_pid=$!
vm_status=0
wait "$running_pid" || vm_status=$?
running_pid=""
phase_done "boot, push, power-off"
[ "$vm_status" -ne 124 ] || { tail -n 40 "$run/console.log" >&2; die "the guest did not power off within ${vm_timeout}s"; }
[ "$vm_status" -eq 0 ] || { tail -n 40 "$run/console.log" >&2; die "qemu-system-arm ended with status $vm_status"; }

# ---- checks ----
say "result"
tr -d '\r' <"$run/console.log" | grep 'device-vm: ' | sed 's/^.*device-vm: /  /' >&2 || true
failed=""
check() { if eval "$2"; then echo "ok: $1" >&2; else echo "FAILED: $1" >&2; failed=yes; fi; }
console=$(tr -d '\r' <"$run/console.log")
check "disks in order (vdb header, vdc fallback)" \
  'grep -q "/dev/vdb: serial header" <<<"$console" && grep -q "/dev/vdc: serial fallback" <<<"$console"'
check "first-boot unit made the secrets" 'grep -q "updater-secrets.service: success, secrets: .*Updater_lcl.secret" <<<"$console"'
check "no leftovers of the first boot" 'grep -Eq "leftovers of the first boot: acl passwd *$" <<<"$console"'
check "broker runs as its own user" 'grep -q "mosquitto.service: active, pid [0-9]*, user mosquitto" <<<"$console"'
check "updater connected" 'grep -q "updater.service: active, connected: yes" <<<"$console"'
check "fwpush: exit status 0 and Success" \
  'grep -q "fwpush exit status 0 " <<<"$console" && grep -q "device-vm: fwpush: .*Success" <<<"$console"'
check "fallback partition holds the image" \
  'cmp -s <(tail -c +49 "$run/fallback.img") <(tail -c +49 "$run/image.bin") && cmp -s <(head -c 40 "$run/fallback.img") <(head -c 40 "$run/image.bin")'
if [ -n "$hung_service" ]; then
  check "the frozen updater restarted by the watchdog" \
    'grep -Eq "updater.service: frozen pid [0-9]+, now pid [0-9]+ at [0-9]+, restarts [1-9][0-9]*, watchdog: [1-9]" <<<"$console"'
fi
sequence=$(od -An -tu4 -j40 -N4 "$run/fallback.img" | tr -d ' ')
check "boot sequence number 42 (running 41 + 1): $sequence" '[ "$sequence" = 42 ]'

# The update's time, from fwpush's timing (index,sent,answered,pass,what;
# microseconds since its first send): the final block's answer is the status.
debugfs -R "dump /usr/local/lib/device-vm/fwpush-timing.csv $run/fwpush-timing.csv" "$run/rootfs.img" >/dev/null 2>&1 || true
update_time=""
if [ -s "$run/fwpush-timing.csv" ]; then
  update_time=$(awk -F, '
    NR == 1 { first = $3 - $2 }
    $5 == "final" && $3 != "" { blocks = $1 + 1; total = $3; last_sent = $2; last = $3 - $2 }
    END {
      if (total == "") exit
      printf "device-vm.sh: update of %d blocks: %.0f ms (fwpush, first block to status)\n", blocks, total / 1000
      printf "device-vm.sh: first block answered after %.0f ms, last block sent at %.0f ms, its status %.0f ms later\n",
             first / 1000, last_sent / 1000, last / 1000
    }' "$run/fwpush-timing.csv")
fi

echo >&2
printf '  %s\n' "${timings[@]}" >&2
printf '  %-34s %4ds\n' "total" $((SECONDS - started)) >&2
if [ -n "$update_time" ]; then
  echo "$update_time"
else
  echo "device-vm.sh: no update time: fwpush's timing holds no status ($run/fwpush-timing.csv)" >&2
fi
[ -z "$failed" ] || die "some checks failed (console: $run/console.log)"
echo "device-vm: the emulated device took the update" >&2
