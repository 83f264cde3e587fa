#!/usr/bin/env bash
# Generates the MQTT accounts of the local broker from the service-account
# table below: a random secret per account, the broker's password file and
# its ACL.
#
#   deploy/accounts.sh [--with-tools] [--config TEMPLATE] CREDENTIALS_DIR BROKER_DIR
#
#   CREDENTIALS_DIR  gets one secret file per account, "<account>_lcl.secret"
#                    (mode 0600, the folder 0700), read by the service when
#                    it connects; on the device /etc/updater/mqtt.
#   BROKER_DIR       gets "passwd" (hashed by mosquitto_passwd) and "acl"; on
#                    the device /etc/mosquitto/updater, the folder that
#                    deploy/mosquitto.conf names. Run as root where the
#                    "mosquitto" group exists, the folder is root:mosquitto
#                    0750 and its files mosquitto:mosquitto 0640, so that a
#                    broker which drops to its own user reads them; otherwise
#                    they are private to the caller (0700/0600).
#   --with-tools     also generates "DeviceTools" (user DeviceTools_lcl), the
#                    account of the development tools, which may send
#                    firmware. Never on a production device: without this
#                    option an earlier DeviceTools secret file is removed.
#   --config FILE    also writes BROKER_DIR/mosquitto.conf from FILE (usually
#                    deploy/mosquitto.conf) with /etc/mosquitto/updater/
#                    replaced by BROKER_DIR, for a simulated device.
#
# Options may stand before or after the operands ("--" ends them).
#
# On the device it runs at first boot (updater-secrets.service), as root:
#   deploy/accounts.sh /etc/updater/mqtt /etc/mosquitto/updater
# and the broker is started with /etc/mosquitto/conf.d pointing at
# deploy/mosquitto.conf. Run again, it replaces every secret; restart the
# broker and the services afterwards. Secrets never appear on a command line
# or in the output.
#
# Interrupted at any point (a power cut, a kill, a failing mosquitto_passwd),
# a later run finishes the job: every file is written under a temporary
# name, flushed, renamed into place and its folder flushed; the broker's
# files come first and the service's secret last, so the secret is there
# only once everything it needs is.
set -euo pipefail

usage() {
  sed -n '2,39p' "$0" | sed 's/^# \{0,1\}//'
}

template=""
with_tools=""
operands=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --with-tools) with_tools=yes; shift ;;
    --config) [ $# -ge 2 ] || { echo "accounts.sh: --config needs a file" >&2; exit 2; }
              template=$2; shift 2 ;;
    --config=*) template=${1#--config=}; shift ;;
    --) shift; operands+=("$@"); break ;;
    -*) echo "accounts.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) operands+=("$1"); shift ;;
  esac
done
set -- "${operands[@]+"${operands[@]}"}"
if [ $# -ne 2 ]; then
  echo "accounts.sh: expected CREDENTIALS_DIR and BROKER_DIR (see --help)" >&2
  exit 2
fi
credentials_dir=$1
broker_dir=$2
[ -z "$template" ] || [ -r "$template" ] || { echo "accounts.sh: cannot read '$template'" >&2; exit 1; }
command -v mosquitto_passwd >/dev/null || { echo "accounts.sh: mosquitto_passwd not found" >&2; exit 1; }

suffix="_lcl"

# The service-account table: account name and its access list, one
# "topic <access> <topic>" line each. The Updater row: it reads the chunks
# and the syslog settings (and may not write them), publishes the chunk
# answers, the status and the record versions message, and subscribes its
# own answer and status topics too; the device's account table also grants
# it device/hardreset and events/syslog, which this service does not use.
# DeviceTools is the account of the development tools that play the
# device's other services: they send firmware, read its answers and the
# status, read the record versions message and publish the syslog settings. Anyone holding its secret can
# replace the firmware, so it exists only where asked for.
accounts=(Updater)
[ -z "$with_tools" ] || accounts+=(DeviceTools)
acl_Updater=$'topic read updater/camera/chunk/put\ntopic readwrite updater/camera/chunk/response\ntopic readwrite updater/camera/status\ntopic write device/hardreset\ntopic write events/syslog\ntopic read settings/syslog/get\ntopic write migration/downgrade/versions'
acl_DeviceTools=$'topic write updater/camera/chunk/put\ntopic read updater/camera/chunk/response\ntopic read updater/camera/status\ntopic read migration/downgrade/versions\ntopic write settings/syslog/get'

# Who may read the broker's files: the group of the broker's own user when
# the broker drops to it (started as root, Debian's mosquitto switches to
# "mosquitto" before it opens the password file); else only the caller, as
# whom the broker then runs. The owner is the broker's user too, since newer
# brokers warn about files that are not their own.
broker_group=""
broker_owner=""
if [ "$(id -u)" -eq 0 ] && getent group mosquitto >/dev/null 2>&1; then
  broker_group=mosquitto
  broker_owner=root
  id -u mosquitto >/dev/null 2>&1 && broker_owner=mosquitto
elif [ "$(id -u)" -eq 0 ] && ! command -v getent >/dev/null; then
  echo "accounts.sh: warning: no getent here, so no group mosquitto is found: the broker's files stay" \
       "root's own, and a broker that drops to its own user will not read them" >&2
fi

umask 077
mkdir -p "$credentials_dir" "$broker_dir"
chmod 700 "$credentials_dir"
broker_dir=$(cd "$broker_dir" && pwd)
if [ -n "$broker_group" ]; then
  chown "root:$broker_group" "$broker_dir"
  chmod 750 "$broker_dir"
else
  chmod 700 "$broker_dir"
fi

# What an interrupted run left: the plain "user:secret" list before it was
# hashed, or a file not yet renamed. Removed, as they are on a normal end.
leftovers=("$broker_dir/passwd.new" "$broker_dir/acl.new" "$broker_dir/mosquitto.conf.new")
for account in Updater DeviceTools; do leftovers+=("$credentials_dir/$account$suffix.secret.new"); done
rm -f "${leftovers[@]}"
trap 'rm -f "${leftovers[@]}"' EXIT

# Puts a finished file in place for good: its data on the medium before the
# rename, the rename on the medium before the next file is begun. An owner
# is given after the flush, while the file is still root's own (the
# first-boot unit leaves root no right to read another user's file); the
# journal keeps that change ahead of the rename.
commit_file() {
  local from=$1 to=$2 owner=${3:-}
  sync "$from"
  [ -z "$owner" ] || chown "$owner" "$from"
  mv -f "$from" "$to"
  sync "$(dirname "$to")"
}

# Gives a finished broker file its mode and owner, then commits it.
install_broker_file() {
  local from=$1 to=$2
  if [ -n "$broker_group" ]; then
    chmod 640 "$from"
    commit_file "$from" "$to" "$broker_owner:$broker_group"
  else
    chmod 600 "$from"
    commit_file "$from" "$to"
  fi
}

# The secrets stay in this shell until the broker's files are in place.
declare -A secrets
: >"$broker_dir/passwd.new"
: >"$broker_dir/acl.new"
for account in "${accounts[@]}"; do
  # 24 random bytes give 32 base64 characters, none of them ":" or a line feed.
  secrets[$account]=$(head -c 24 /dev/urandom | base64 | tr -d '\n')
  [ ${#secrets[$account]} -eq 32 ] || { echo "accounts.sh: no random secret for $account" >&2; exit 1; }
  printf '%s:%s\n' "$account$suffix" "${secrets[$account]}" >>"$broker_dir/passwd.new"
  acl_var="acl_$account"
  printf 'user %s\n%s\n\n' "$account$suffix" "${!acl_var}" >>"$broker_dir/acl.new"
done

# Hashes the plain "user:secret" file in place (mode 0600 until then).
mosquitto_passwd -U "$broker_dir/passwd.new" >/dev/null ||
  { echo "accounts.sh: mosquitto_passwd failed; nothing was replaced" >&2; exit 1; }
install_broker_file "$broker_dir/passwd.new" "$broker_dir/passwd"
install_broker_file "$broker_dir/acl.new" "$broker_dir/acl"
echo "accounts.sh: broker files in $broker_dir (passwd, acl)" >&2

if [ -n "$template" ]; then
  replacement=$(printf '%s' "$broker_dir/" | sed 's/[#&\\]/\\&/g')
  sed "s#/etc/mosquitto/updater/#$replacement#g" "$template" >"$broker_dir/mosquitto.conf.new"
  install_broker_file "$broker_dir/mosquitto.conf.new" "$broker_dir/mosquitto.conf"
  echo "accounts.sh: broker configuration $broker_dir/mosquitto.conf" >&2
fi

# The secrets, the service's own last: once it is in place the first boot
# is done.
for ((i = ${#accounts[@]} - 1; i >= 0; i--)); do
  account=${accounts[$i]}
  secret_file="$credentials_dir/$account$suffix.secret"
  printf '%s' "${secrets[$account]}" >"$secret_file.new"
  chmod 600 "$secret_file.new"
  commit_file "$secret_file.new" "$secret_file"
  echo "accounts.sh: account $account$suffix -> $secret_file" >&2
done
unset secrets
if [ -z "$with_tools" ] && [ -e "$credentials_dir/DeviceTools$suffix.secret" ]; then
  rm -f "$credentials_dir/DeviceTools$suffix.secret"
  sync "$credentials_dir"
  echo "accounts.sh: removed the tools' secret $credentials_dir/DeviceTools$suffix.secret" >&2
fi

# A folder above BROKER_DIR that is closed to the broker's user stops it as
# surely as the modes would.
# Where it may not switch users (the first-boot unit), it cannot tell.
if [ -n "$broker_group" ] && id -u mosquitto >/dev/null 2>&1 && command -v runuser >/dev/null &&
   runuser -u mosquitto -- true 2>/dev/null && ! runuser -u mosquitto -- test -r "$broker_dir/passwd"; then
  echo "accounts.sh: warning: user mosquitto cannot reach $broker_dir/passwd (a folder above it is closed" \
       "to it); a broker that drops to that user will not start" >&2
fi
