#!/usr/bin/env bash
# Instructions per byte of each CRC path on ARM, counted under qemu-user:
# timing under emulation means nothing, the count of executed guest
# instructions does. A small qemu plugin counts every instruction the guest
# runs; a probe linked with the cross build's core library runs one path
# over a 64 KiB block 1 and 1+N times, and the difference divided by N·65536
# is that path's figure, start-up and set-up cancelled out. The probe runs on
# qemu's "max" CPU, which has every extension; the figures are those of the
# build's own compiler flags.
#
#   scripts/crc-insn-count.sh armhf|arm64 [build-dir]   (default: build-<arch>, built already)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case "$arch" in
  -h | --help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  *) echo "usage: $0 armhf|arm64 [build-dir]" >&2; exit 2 ;;
esac
dir=${2:-$root/build-$arch}
core=$dir/src/libupdater_core.a
[ -f "$core" ] || { echo "crc-insn-count: no $core: build $dir first" >&2; exit 1; }
# Plugins load into the dynamically linked emulator only.
qemu_path=$(command -v "$qemu") || { echo "crc-insn-count: no $qemu" >&2; exit 1; }
emulator_root=$(sed -n 's/^UPDATER_EMULATOR_ROOT:INTERNAL=//p' "$dir/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The plugin, against the few calls of qemu's plugin interface (version 1)
# that it needs, declared here: Debian ships no header for them.
cat > "$work/insn.c" <<'PLUGIN'
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, void (*)(qemu_plugin_id_t, struct qemu_plugin_tb*));
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb*);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb*, enum qemu_plugin_op, void*, uint64_t);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, void (*)(qemu_plugin_id_t, void*), void*);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;
static uint64_t executed;
/* Each translated block adds its instruction count whenever it runs. */
static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns(tb));
}
static void OnExit(qemu_plugin_id_t id, void* unused) {
  (void)id, (void)unused;
  fprintf(stderr, "insns %llu\n", (unsigned long long)executed);
}
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info,
                                                               int argc, char** argv) {
  (void)info, (void)argc, (void)argv;
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
PLUGIN
cc -O2 -shared -fPIC -o "$work/insn.so" "$work/insn.c"

cat > "$work/probe.cpp" <<'PROBE'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/crc_paths.h"
using namespace crc_paths;
volatile uint64_t sink;
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int calls = std::atoi(argv[2]);
  std::vector<uint8_t> block(65536);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const char* path = argv[1];
  for (int i = 0; i < calls; ++i) {
    const uint8_t* d = block.data();
    const size_t n = block.size();
    if (!std::strcmp(path, "crc32-byte-loop")) sink = Crc32ByteLoop(0, d, n);
    else if (!std::strcmp(path, "crc32-table")) sink = Crc32Sliced(0, d, n);
    else if (!std::strcmp(path, "crc32-table8")) sink = Crc32Sliced8(0, d, n);
    else if (!std::strcmp(path, "crc32-armv8")) sink = Crc32Armv8(0, d, n);
    else if (!std::strcmp(path, "crc64-byte-loop")) sink = Crc64ByteLoop(d, n, 0);
    else if (!std::strcmp(path, "crc64-table")) sink = Crc64Sliced(d, n, 0);
    else if (!std::strcmp(path, "crc64-pmull")) sink = Crc64Pmull(d, n, 0);
    else return 2;
  }
  return 0;
}
PROBE
# The build's own flags for the probe's side; the paths come from the library as built.
"${triplet}-g++" -std=c++17 -O2 -I"$dir/include-roots/updater_core" -o "$work/probe" "$work/probe.cpp" "$core"

count() {
  QEMU_CPU=max "$qemu_path" -L "$emulator_root" -plugin "$work/insn.so" "$work/probe" "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/^insns //p'
}
extra=20
echo "guest instructions per byte over 64 KiB blocks, $arch ($triplet), qemu CPU max:"
for path in crc32-byte-loop crc32-table crc32-table8 crc32-armv8 crc64-byte-loop crc64-table crc64-pmull; do
  one=$(count "$path" 1)
  more=$(count "$path" $((1 + extra)))
  awk -v p="$path" -v a="$one" -v b="$more" -v n="$extra" \
    'BEGIN { printf "  %-16s %7.3f\n", p, (b - a) / (n * 65536) }'
done
