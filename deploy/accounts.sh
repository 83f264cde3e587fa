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
# On the device it runs once at installation, as root:
#   deploy/accounts.sh /etc/updater/mqtt /etc/mosquitto/updater
# and the broker is started with /etc/mosquitto/conf.d pointing at
# deploy/mosquitto.conf. Run again, it replaces every secret; restart the
# broker and the services afterwards. Secrets never appear on a command line
# or in the output.
set -euo pipefail

usage() {
  sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'
}

template=""
with_tools=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --with-tools) with_tools=yes; shift ;;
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
# settings. Anyone holding its secret can replace the firmware, so it exists
# only where asked for.
accounts=(Updater)
[ -z "$with_tools" ] || accounts+=(DeviceTools)
acl_Updater=$'topic readwrite updater/camera/chunk/response \ntopic readwrite updater/camera/chunk/put \ntopic readwrite updater/camera/status \ntopic write device/hardreset \ntopic write events/syslog \ntopic read settings/syslog/get \ntopic write migration/downgrade/versions'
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

# Gives a finished broker file its owner and mode, then puts it in place.
install_broker_file() {
  local from=$1 to=$2
  if [ -n "$broker_group" ]; then
    chown "$broker_owner:$broker_group" "$from"
    chmod 640 "$from"
  else
    chmod 600 "$from"
  fi
  mv -f "$from" "$to"
}

plain=$(mktemp "$broker_dir/passwd.XXXXXX")
trap 'rm -f "$plain" "$broker_dir/acl.new" "$broker_dir/mosquitto.conf.new"' EXIT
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
if [ -z "$with_tools" ] && [ -e "$credentials_dir/DeviceTools$suffix.secret" ]; then
  rm -f "$credentials_dir/DeviceTools$suffix.secret"
  echo "accounts.sh: removed the tools' secret $credentials_dir/DeviceTools$suffix.secret" >&2
fi

# Hashes the plain "user:secret" file in place (mode 0600 until then).
mosquitto_passwd -U "$plain" >/dev/null
install_broker_file "$plain" "$broker_dir/passwd"
install_broker_file "$broker_dir/acl.new" "$broker_dir/acl"
echo "accounts.sh: broker files in $broker_dir (passwd, acl)" >&2

if [ -n "$template" ]; then
  replacement=$(printf '%s' "$broker_dir/" | sed 's/[#&\\]/\\&/g')
  sed "s#/etc/mosquitto/updater/#$replacement#g" "$template" >"$broker_dir/mosquitto.conf.new"
  install_broker_file "$broker_dir/mosquitto.conf.new" "$broker_dir/mosquitto.conf"
  echo "accounts.sh: broker configuration $broker_dir/mosquitto.conf" >&2
fi

# A folder above BROKER_DIR that is closed to the broker's user stops it as
# surely as the modes would.
if [ -n "$broker_group" ] && id -u mosquitto >/dev/null 2>&1 && command -v runuser >/dev/null &&
   ! runuser -u mosquitto -- test -r "$broker_dir/passwd"; then
  echo "accounts.sh: warning: user mosquitto cannot reach $broker_dir/passwd (a folder above it is closed" \
       "to it); a broker that drops to that user will not start" >&2
fi
