#!/usr/bin/env bash
# A whole vexdownloader run with nothing to do: two entries whose files are
# all in place, against the local game-variables service and nginx (no
# telemetry host). Reports the median wall time of the runs and peak RSS.
#
#   bash bench/idle_run.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
runs=${2:-10}
work=$(mktemp -d)
# shellcheck source=../scripts/lib/nginx.sh
. "$root/scripts/lib/nginx.sh"
gvs_pid=""
cleanup() {
  if [ -n "$gvs_pid" ]; then kill "$gvs_pid" 2>/dev/null || true; wait "$gvs_pid" 2>/dev/null || true; fi
  nginx_stop "$work/nginx" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{cdn/5,nginx,game/a,game/b,tmp,data}
for base in a b; do
  for f in manifest_${base}_1.0.pc.txt pack_${base}_1.0.pc.bin dev_manifest_${base}_1.0.pc.txt dev_pack_${base}_1.0.pc.bin; do
    head -c 65536 /dev/urandom >"$work/cdn/5/$f"
  done
done
echo '{"configs": {"a": {"default": [{"key": "v", "value": "5"}]}, "b": {"default": [{"key": "v", "value": "5"}]}}}' \
  >"$work/variables.json"
gvs_port=$(nginx_free_port)
"$bin/gvs-server" --port "$gvs_port" --key "$root/tests/fixtures/keys/prod.pem" --variables "$work/variables.json" \
  --prefix /prod >"$work/gvs.log" 2>&1 &
gvs_pid=$!
nginx_start "$work/nginx" "$work/cdn"
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$gvs_port") 2>/dev/null; then break; fi
  sleep 0.05
done

entry() {
  printf '{"project": "%s", "projectDirectory": "%s", "gvsURL": "http://127.0.0.1:%s/prod/", "configId": "%s", "cdnURL": "http://127.0.0.1:%s/", "basefilename": "%s", "vexRestrict": "pc", "engineVersion": "1.0", "versionVariable": "v"}' \
    "$1" "$work/game/$1" "$gvs_port" "$1" "$NGINX_PORT" "$1"
}
printf '{"downloadsubconfigs": [%s, %s]}' "$(entry a)" "$(entry b)" >"$work/game/vexconfig.json"

run_once() {
  (cd "$work" && TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" VEX_HKCU_FILE="$work/none.reg" \
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$bin/vexdownloader" -workingdir "$work/game" -windowmode hidden)
  cat "$work/time.txt"
}
run_once >/dev/null  # installs everything
for _ in $(seq 1 "$runs"); do run_once; done | sort -n >"$work/results.txt"
median=$(awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }' "$work/results.txt")
peak=$(awk '$2 > m { m = $2 } END { print m }' "$work/results.txt")
printf 'idle run (2 entries, 8 files in place), %d runs: median wall %s s, peak RSS %s KiB\n' "$runs" "$median" "$peak"
