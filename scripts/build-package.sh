#!/usr/bin/env bash
# Builds the Debian package (and its -dbgsym package) from the working tree
# with debhelper, then checks it with lintian:
#
#   scripts/build-package.sh <out-dir>
#
# The sources are copied to <out-dir>/source first, so the build (and
# dpkg-buildpackage's habit of writing into the parent folder) stays inside
# <out-dir>. Settings, from the environment:
#   VEX_GVS_KEY_DIR      the GVS public keys (default: the repository's keys/)
#   VEX_ALLOW_TEST_KEYS  ON to package the repository's test keys (default OFF)
#   VEX_INGEST_HOST      the telemetry ingest host built in (default none)
#   VEX_BUILD_ID         the build system's id for the "buildinf" section
#   SOURCE_DATE_EPOCH    the build time recorded (default: the commit's time)
#   JOBS                 parallel compile jobs
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <out-dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
source_dir=$out/source
log=$out/build.log
jobs=${JOBS:-$(nproc)}

key_dir=${VEX_GVS_KEY_DIR:-$root/keys}
key_dir=$(cd "$key_dir" && pwd)
allow=${VEX_ALLOW_TEST_KEYS:-OFF}

# The files git knows or would add; a tree without git is copied whole,
# less the build and run folders.
rm -rf "$source_dir" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mkdir -p "$source_dir"
if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
    done | tar --null -T - -cf -) | tar -C "$source_dir" -xf -
  # The build information describes this checkout, not the copy.
  export VEX_BUILD_GIT_SOURCE=$root
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
  fi
else
  tar -C "$root" --exclude='./build*' --exclude=./demo-run -cf - . | tar -C "$source_dir" -xf -
fi

echo "== packaging with the GVS keys of $key_dir (VEX_ALLOW_TEST_KEYS=$allow); log: $log"
status=0
(cd "$source_dir" &&
  VEX_GVS_KEY_DIR=$key_dir VEX_ALLOW_TEST_KEYS=$allow VEX_INGEST_HOST=${VEX_INGEST_HOST:-} \
    dpkg-buildpackage -b -us -uc -j"$jobs") >"$log" 2>&1 || status=$?

# What the configuration said about the keys, and the compiler's warnings.
grep -E "GVS key table" "$log" || true
grep -E "CMake Error" -A8 "$log" || true
warnings=$(grep -c -E ': warning: ' "$log" || true)
echo "compiler warnings: $warnings (see $log)"
if [ "$status" -ne 0 ]; then
  echo "== package build failed ($status); the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit "$status"
fi

debs=("$out"/*.deb)
for deb in "${debs[@]}"; do
  printf '%s  %s KiB\n' "${deb#"$out"/}" "$(( $(stat -c %s "$deb") / 1024 ))"
done
echo "== lintian --pedantic"
lintian --pedantic --display-info --fail-on error,warning "${debs[@]}"
echo "lintian: no error, no warning"
