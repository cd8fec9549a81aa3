#!/bin/sh
# Runs a Windows program under Wine in the build's private prefix:
#   run.sh <prefix folder> <program.exe> [arguments...]
# This is the build's CMAKE_CROSSCOMPILING_EMULATOR. It never touches
# ~/.wine: the prefix is made on first use (see prefix.sh), Wine's debug
# channels are off, Mono and Gecko are never offered, and the display is the
# test X server when one was started for the build (DISPLAY otherwise).
#
# The program's output goes through a file of its own: a Wine process that
# outlives the program (a restarted desktop or service of the prefix) then
# holds that file, never the pipe ctest waits on.
set -eu
prefix=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/prefix.sh" "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$prefix.display" ]; then
  DISPLAY=$(cat "$prefix.display")
  export DISPLAY
fi
out=$(mktemp "${TMPDIR:-/tmp}/vexwine-XXXXXX")
child=
trap 'if [ -n "$child" ]; then kill "$child" 2>/dev/null; fi; cat "$out"; rm -f "$out"; exit 143' TERM INT
status=0
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 &
child=$!
wait "$child" || status=$?
cat "$out"
rm -f "$out"
exit "$status"
