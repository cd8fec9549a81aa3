#!/bin/bash
# Runs the Windows build's tests under Wine:
#   ctest.sh <Windows build folder> [ctest arguments...]
# Before ctest: the prefix exists, a test X server runs (Xvfb on a free
# display), and a wineserver is up (-p: it stays until killed), so that no
# test starts a cold wineserver that would hold ctest's output open. After
# ctest, whatever its result: the wineserver and the X server are ended.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
prefix=$build/wine-prefix

sh "$here/prefix.sh" "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
cleanup() {
  WINEPREFIX="$prefix" timeout 60 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$prefix.display"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and writes its number to the pipe.
displayfifo=$(mktemp -u "$build/xvfb-display.XXXXXX")
mkfifo "$displayfifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfifo" >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
if ! read -r -t 30 display <"$displayfifo"; then
  echo "ctest.sh: Xvfb did not start; its log:" >&2
  cat "$build/xvfb.log" >&2
  exit 1
fi
rm -f "$displayfifo"
echo ":$display" >"$prefix.display"
export DISPLAY=":$display"

timeout 120 /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
timeout 300 /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

cd "$build"
ctest "$@"
