#!/usr/bin/env bash
# Checks the built Debian package on this machine, as root:
#   - lintian --pedantic on the .deb files,
#   - dpkg -i, then readelf evidence of the hardening on the installed
#     programs, their "buildinf" and "hlrver" sections, the installed size,
#   - the installed manual pages rendered with man -l,
#   - the demo (scripts/demo.sh) with the installed programs, run by an
#     unprivileged user with -workingdir against the local stand-ins,
#   - the installed program started by root without -workingdir: its ERROR
#     line on standard error, nothing written under /usr, --version as the
#     package's version,
#   - dpkg -P, after which nothing of the package is left under /usr.
#
#   scripts/check-package.sh <package-dir> <build-dir>
#
# <package-dir> holds the .deb files of `make package` (built with
# VEX_ALLOW_TEST_KEYS=ON, since the stand-in signs with the test keys);
# <build-dir> the stand-in servers.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <package-dir> <build-dir>" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: installs and purges the package: run as root" >&2
  exit 1
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
name=hollow-ridge-patch-downloader
deb=$(ls "$packages"/${name}_*.deb)
programs=/usr/libexec/$name
user=nobody

section() { printf '\n=== %s\n' "$*"; }
fail() {
  echo "check-package: $*" >&2
  exit 1
}

section "lintian --pedantic"
lintian --pedantic --display-info --show-overrides "$packages"/*.deb || fail "lintian found problems"

section "dpkg -i $(basename "$deb")"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  fail "$name is installed already; purge it first"
fi
dpkg -i "$deb"
files=$(dpkg -L "$name")
run_dir=$(mktemp -d)
cleanup() {
  rm -rf "$run_dir"
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "installed"; then dpkg -P "$name" >/dev/null; fi
}
trap cleanup EXIT

section "installed programs"
for program in vexdownloader hlrCrashHandler; do
  file=$programs/$program
  echo "-- $file ($(stat -c %s "$file") bytes)"
  # Whole outputs first: grep -q ending a pipe early trips pipefail.
  header=$(readelf -h "$file")
  dynamic=$(readelf -d "$file")
  segments=$(readelf -l "$file")
  symbols=$(readelf --dyn-syms --wide "$file")
  sections=$(readelf -S --wide "$file")
  grep -q 'DYN (Position-Independent Executable file)' <<<"$header" || fail "$program is not PIE"
  echo "PIE: $(sed -n 's/^ *Type: *//p' <<<"$header")"
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program lacks BIND_NOW"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program lacks RELRO"
  echo "RELRO + BIND_NOW: GNU_RELRO segment; $(grep -E '\(FLAGS(_1)?\)' <<<"$dynamic" | sed 's/^ *0x[0-9a-f]* *//; s/  */ /g' | paste -sd ';' -)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  echo "stack protector: __stack_chk_fail"
  fortified=$(grep -oE '__[a-z]+_chk\b' <<<"$symbols" | grep -v stack_chk | sort -u | paste -sd ' ' -)
  [ -n "$fortified" ] || fail "$program calls no fortified function"
  echo "fortify: $fortified"
  if grep -qE ' \.(symtab|debug_info) ' <<<"$sections"; then fail "$program is not stripped"; fi
  echo "stripped: no .symtab, no .debug_info; $(grep -oE '\.gnu_debuglink' <<<"$sections") names the -dbgsym file"
done
objcopy -O binary --only-section=buildinf "$programs/vexdownloader" "$run_dir/buildinf"
[ "$(stat -c %s "$run_dir/buildinf")" -eq 2056 ] || fail "buildinf is not 2056 bytes"
echo "buildinf: $(tail -c +9 "$run_dir/buildinf" | tr -d '\000' | tr '\037\036' '= ' )"
objcopy -O binary --only-section=vexcmt "$programs/vexdownloader" "$run_dir/vexcmt"
[ "$(stat -c %s "$run_dir/vexcmt")" -eq 48 ] || fail "vexcmt is not 48 bytes"
echo "vexcmt: $(tr -d '\000' <"$run_dir/vexcmt")"
objcopy -O binary --only-section=hlrver "$programs/hlrCrashHandler" "$run_dir/hlrver"
echo "hlrver: $(tr -d '\000' <"$run_dir/hlrver")"
echo "Installed-Size: $(dpkg-query -W -f='${Installed-Size}' "$name") KiB"

section "man -l /usr/share/man/man1/vexdownloader.1.gz (first lines)"
MANWIDTH=80 man -l /usr/share/man/man1/vexdownloader.1.gz 2>&1 | head -n 12
MANWIDTH=80 man -l /usr/share/man/man1/hlrCrashHandler.1.gz >/dev/null 2>"$run_dir/man.err"
[ ! -s "$run_dir/man.err" ] || fail "hlrCrashHandler(1) does not render: $(cat "$run_dir/man.err")"

section "the demo with the installed programs, as $user"
# The demo takes a folder with bin/: the installed programs (through the
# link in /usr/bin) and the stand-in servers of the build.
mkdir -p "$run_dir/bin"
ln -s /usr/bin/vexdownloader "$run_dir/bin/vexdownloader"
ln -s "$programs/hlrCrashHandler" "$run_dir/bin/hlrCrashHandler"
for program in gvs-server ingest-server; do ln -s "$build/bin/$program" "$run_dir/bin/$program"; done
chmod 755 "$run_dir"
DEMO_RUN_DIR=$run_dir/demo DEMO_AS_USER=$user bash "$root/scripts/demo.sh" "$run_dir" >"$run_dir/demo.out" 2>&1 ||
  { cat "$run_dir/demo.out"; fail "the demo failed"; }
sed -n '/^=== what happened/,$p' "$run_dir/demo.out"
grep -q 'game/ridge: 4 downloaded file(s) in place, version file: 42' "$run_dir/demo.out" ||
  fail "the installed program did not fetch the first entry"
# This package pins the test keys (the stand-in signs with them), so the
# installed program must say so.
warning=$(tr -d '\r' <"$run_dir/demo/run1.log" | sed -n 2p)
case $warning in
  *"[WARNING][        JWT]: This program trusts the GVS test keys"*) echo "start-up warning: ${warning#*]: }" ;;
  *) fail "the installed program pins the test keys without its start-up warning" ;;
esac
owner=$(stat -c %U "$run_dir/demo/game/vex_history.json")
[ "$owner" = "$user" ] || fail "the history belongs to $owner, not $user"
echo "game/vex_history.json belongs to $owner"
section "the installed program without -workingdir, as root"
# Its own folder is a system folder: one ERROR line, on standard error too,
# and nothing written under /usr (no lock, no history, no log there).
root_start=$run_dir/root-start
root_home=$run_dir/root-home
mkdir -p "$root_start" "$root_home"/{tmp,data,cache,config}
marker=$run_dir/marker
touch "$marker"
status=0
(cd "$root_start" &&
  env -u DISPLAY HOME="$root_home" TMPDIR="$root_home/tmp" XDG_DATA_HOME="$root_home/data" \
    XDG_CACHE_HOME="$root_home/cache" XDG_CONFIG_HOME="$root_home/config" VEX_INGEST_HOST= \
    /usr/bin/vexdownloader -windowmode hidden) >"$run_dir/root.out" 2>"$run_dir/root.err" || status=$?
[ "$status" -eq 0 ] || fail "the run without -workingdir ended with $status"
refusal="[  ERROR][     WINDOW]: The program's folder $programs is a system folder"
grep -qF "$refusal" "$run_dir/root.err" || fail "no ERROR line on standard error: $(cat "$run_dir/root.err")"
echo "standard error: $(grep -F "$refusal" "$run_dir/root.err" | tr -d '\r' | cut -c 11-)"
[ "$(tr -d '\r' <"$root_start/vexdownloader.log" | grep -cF "$refusal")" -eq 1 ] ||
  fail "the log does not hold the ERROR line once"
grep -F 'Run summary: ' "$root_start/vexdownloader.log" | tr -d '\r' | cut -c 11- | sed 's/^/log: /'
[ "$(ls -A "$root_start")" = vexdownloader.log ] || fail "the start folder holds more than the log: $(ls -A "$root_start")"
written=$(find /usr -xdev -newer "$marker" -name 'vex*' -print)
[ -z "$written" ] || fail "written under /usr: $written"
echo "nothing named vex* written under /usr"
version=$(/usr/bin/vexdownloader --version | head -n 1)
[ "$version" = "vexdownloader $(dpkg-query -W -f='${Version}' "$name")" ] ||
  fail "--version says '$version', the package $(dpkg-query -W -f='${Version}' "$name")"
echo "--version: $version, as the package"
extra=$(find "$programs" -mindepth 1 ! -name vexdownloader ! -name hlrCrashHandler)
[ -z "$extra" ] || fail "the runs left files in $programs: $extra"
echo "$programs holds the two programs only"

section "dpkg -P $name"
dpkg -P "$name"
left=""
while IFS= read -r path; do
  case $path in
    /usr/*) if [ -e "$path" ] || [ -L "$path" ]; then
              # Folders that other packages share stay.
              if [ ! -d "$path" ] || [ -z "$(dpkg -S "$path" 2>/dev/null)" ]; then left+=" $path"; fi
            fi ;;
  esac
done <<<"$files"
[ -z "$left" ] || fail "left under /usr after dpkg -P:$left"
echo "nothing of the package is left under /usr"
