#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a clean folder and runs the
# installed vexdownloader (with the installed hlrCrashHandler beside it)
# through the demo against the local stand-ins.
#
#   scripts/check-package.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/hollow-ridge-patch-downloader_*.deb | head -n 1)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/  \1:/p'

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked/root"
echo "installed files:"
(cd "$unpacked/root" && find . -mindepth 1 \( -type f -o -type l \) -printf '  /%P\n' | sort)

# The demo takes a folder with bin/: the installed programs, plus the
# stand-in servers from the build.
mkdir -p "$unpacked/run/bin"
for program in vexdownloader hlrCrashHandler; do
  ln -s "$unpacked/root/usr/lib/hollow-ridge-patch-downloader/$program" "$unpacked/run/bin/$program"
done
for program in gvs-server ingest-server; do
  ln -s "$build/bin/$program" "$unpacked/run/bin/$program"
done
# The client looks for its handler beside its real path, not the link.
readlink -f "$unpacked/run/bin/vexdownloader"
bash "$root/scripts/demo.sh" "$unpacked/run"
