#!/usr/bin/env bash
# How long vexdownloader takes to end after SIGTERM while a telemetry upload
# waits on an endpoint that takes the connection and never answers (its TLS
# handshake never ends), in two places of the run:
#   - the shutdown event: the game-variables service is unreachable, so the
#     run goes straight to its end;
#   - the download-start event: four files are to be fetched from nginx, with
#     versions from the local game-variables service.
# Reports the median and the largest time from the signal to the end of the
# process, and the exit statuses seen (bench/stop_latency_driver.cc).
#
#   bash bench/stop_latency.sh [build-dir] [runs]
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

mkdir -p "$work"/{cdn/5,nginx,game,tmp,data}
for f in manifest_a_1.0.pc.txt pack_a_1.0.pc.bin dev_manifest_a_1.0.pc.txt dev_pack_a_1.0.pc.bin; do
  head -c 65536 /dev/urandom >"$work/cdn/5/$f"
done
echo '{"configs": {"a": {"default": [{"key": "v", "value": "5"}]}}}' >"$work/variables.json"
gvs_port=$(nginx_free_port)
"$bin/gvs-server" --port "$gvs_port" --key "$root/tests/fixtures/keys/prod.pem" --variables "$work/variables.json" \
  --prefix /prod >"$work/gvs.log" 2>&1 &
gvs_pid=$!
nginx_start "$work/nginx" "$work/cdn"
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$gvs_port") 2>/dev/null; then break; fi
  sleep 0.05
done
closed_port=$(nginx_free_port)

configure() {
  printf '{"downloadsubconfigs": [{"project": "a", "projectDirectory": "%s", "gvsURL": "http://127.0.0.1:%s/prod/", "configId": "a", "cdnURL": "http://127.0.0.1:%s/", "basefilename": "a", "vexRestrict": "pc", "engineVersion": "1.0", "versionVariable": "v"}]}' \
    "$work/game/a" "$1" "$NGINX_PORT" >"$work/game/vexconfig.json"
}

measure() {
  local name=$1 port=$2
  configure "$port"
  : >"$work/results.txt"
  for _ in $(seq 1 "$runs"); do
    rm -rf "$work/game/a" "$work/game/vex_history.json"
    mkdir -p "$work/game/a"
    (cd "$work" && TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" VEX_HKCU_FILE="$work/none.reg" DISPLAY= \
      "$bin/stop_latency_driver" "$bin/vexdownloader" "$work/game") >>"$work/results.txt"
  done
  sort -n "$work/results.txt" -o "$work/results.txt"
  median=$(awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }' "$work/results.txt")
  largest=$(tail -1 "$work/results.txt" | cut -d' ' -f1)
  statuses=$(cut -d' ' -f2 "$work/results.txt" | sort -u | tr '\n' ' ')
  printf 'SIGTERM while the %s waits, %d runs: median %s ms, largest %s ms to the end of the process, exit status %s\n' \
    "$name" "$runs" "$median" "$largest" "$statuses"
}

measure "shutdown event" "$closed_port"
measure "download-start event" "$gvs_port"
