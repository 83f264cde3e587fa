#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the simulated
# device need, where they are missing (apt-get; through sudo when not root).
set -euo pipefail

packages=(build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev zlib1g-dev
  libmosquitto-dev libssl-dev mosquitto mosquitto-clients nlohmann-json3-dev rsyslog util-linux iproute2
  python3-paho-mqtt clang libclang-rt-14-dev gnuplot-nox systemd lintian gdb)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
