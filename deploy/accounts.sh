#!/usr/bin/env bash
# Generates the MQTT accounts of the local broker from the service-account
# table below: a random secret per account, the broker's password file and
# its ACL.
#
#   deploy/accounts.sh [--config TEMPLATE] CREDENTIALS_DIR BROKER_DIR
#
#   CREDENTIALS_DIR  gets one secret file per account, "<account>_lcl.secret"
#                    (mode 0600), read by the service when it connects; on
#                    the device /etc/updater/mqtt.
#   BROKER_DIR       gets "passwd" (hashed by mosquitto_passwd) and "acl"; on
#                    the device /etc/mosquitto/updater, the folder that
#                    deploy/mosquitto.conf names.
#   --config FILE    also writes BROKER_DIR/mosquitto.conf from FILE (usually
#                    deploy/mosquitto.conf) with /etc/mosquitto/updater/
#                    replaced by BROKER_DIR, for a simulated device.
#
# On the device it runs once at installation, as root:
#   deploy/accounts.sh /etc/updater/mqtt /etc/mosquitto/updater
# and the broker is started with /etc/mosquitto/conf.d pointing at
# deploy/mosquitto.conf. Run again, it replaces every secret; restart the
# broker and the services afterwards. Secrets never appear on a command line
# or in the output.
set -euo pipefail

usage() {
  sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
}

template=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --config) [ $# -ge 2 ] || { echo "accounts.sh: --config needs a file" >&2; exit 2; }
              template=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "accounts.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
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
# "topic <access> <topic>" line each. The Updater row is the service's own,
# kept verbatim. DeviceTools is the account of the development tools that
# play the device's other services: they send firmware, read its answers
# and the status, read the record versions message and publish the syslog
# settings.
accounts=(Updater DeviceTools)
acl_Updater=$'topic readwrite updater/camera/chunk/response \ntopic readwrite updater/camera/chunk/put \ntopic readwrite updater/camera/status \ntopic write device/hardreset \ntopic write events/syslog \ntopic read settings/syslog/get \ntopic write migration/downgrade/versions'
acl_DeviceTools=$'topic write updater/camera/chunk/put\ntopic read updater/camera/chunk/response\ntopic read updater/camera/status\ntopic read migration/downgrade/versions\ntopic write settings/syslog/get'

umask 077
mkdir -p "$credentials_dir" "$broker_dir"
chmod 700 "$credentials_dir"
broker_dir=$(cd "$broker_dir" && pwd)

plain=$(mktemp "$broker_dir/passwd.XXXXXX")
trap 'rm -f "$plain" "$broker_dir/acl.new"' EXIT
: >"$broker_dir/acl.new"

for account in "${accounts[@]}"; do
  # 24 random bytes give 32 base64 characters, none of them ":" or a line feed.
  secret=$(head -c 24 /dev/urandom | base64 | tr -d '\n')
  secret_file="$credentials_dir/$account$suffix.secret"
  printf '%s' "$secret" >"$secret_file.new"
  chmod 600 "$secret_file.new"
  mv -f "$secret_file.new" "$secret_file"
  printf '%s:%s\n' "$account$suffix" "$secret" >>"$plain"
  acl_var="acl_$account"
  printf 'user %s\n%s\n\n' "$account$suffix" "${!acl_var}" >>"$broker_dir/acl.new"
  echo "accounts.sh: account $account$suffix -> $secret_file" >&2
done
unset secret

# Hashes the plain "user:secret" file in place.
mosquitto_passwd -U "$plain" >/dev/null
chmod 600 "$plain" "$broker_dir/acl.new"
mv -f "$plain" "$broker_dir/passwd"
mv -f "$broker_dir/acl.new" "$broker_dir/acl"
# A broker that drops its privileges to the "mosquitto" user must still read
# both files.
if [ "$(id -u)" -eq 0 ] && id mosquitto >/dev/null 2>&1; then
  chown mosquitto "$broker_dir/passwd" "$broker_dir/acl"
fi
echo "accounts.sh: broker files in $broker_dir (passwd, acl)" >&2

if [ -n "$template" ]; then
  replacement=$(printf '%s' "$broker_dir/" | sed 's/[#&\\]/\\&/g')
  sed "s#/etc/mosquitto/updater/#$replacement#g" "$template" >"$broker_dir/mosquitto.conf"
  echo "accounts.sh: broker configuration $broker_dir/mosquitto.conf" >&2
fi
