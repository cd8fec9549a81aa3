# Shared functions of the Windows whole-process tests run from the Linux side:
#   . host_side.sh   (with $state set to the servers' state folder)
# shellcheck shell=bash

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A value of servers.txt.
value() { sed -n "s/^$1=//p" "$state/servers.txt"; }
# The Windows path of a Linux one, through Wine's Z: drive.
windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
json_escaped() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }

[ -f "$state/servers.txt" ] || fail "the servers fixture did not run ($state/servers.txt is missing)"
