#!/bin/sh
# Makes the private Wine prefix of a build once:
#   prefix.sh <prefix folder>
# Windows 10 as the reported version (the default, 6.1, fails version
# checks), and no debugger for unhandled exceptions (winedbg would start on
# every crash test and hang it): with Auto 1 and no debugger named, a
# program that dies of an unhandled exception (a death test's child) ends at
# once instead of showing Wine's crash dialog on the test display. A stamp marks a finished prefix; a lock keeps
# parallel first uses from making it twice.
set -eu
prefix=$1
stamp="$prefix/.vex-ready-2"
[ -f "$stamp" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$stamp" ] && exit 0
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine=/usr/lib/wine/wine64
log="$prefix.log"
{
  timeout 300 "$wine" wineboot --init
  timeout 120 "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f
  timeout 120 "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d '' /f
  timeout 120 "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Auto /t REG_SZ /d 1 /f
  timeout 120 /usr/lib/wine/wineserver -w
} >"$log" 2>&1 || {
  echo "prefix.sh: making the Wine prefix $prefix failed; its log:" >&2
  cat "$log" >&2
  exit 1
}
touch "$stamp"
