#!/usr/bin/env bash
# One 64 MiB file over an emulated link (bench/link/) that cuts every
# connection once, after 40 % of the file, fetched by the file batch driver:
# bytes the link carried to the client in total and wall time, for
#
#   restart  the CDN ignores Range (nginx max_ranges 0), so the retry after
#            the cut starts from byte 0: what every cut cost before
#            downloads resumed, when the run failed the file and the next
#            run fetched it whole;
#   resume   the CDN answers ranges: the retry fetches only the rest.
#
#   bash bench/flaky_link_bench.sh [BUILD_DIR]
#
# Settings (environment): BENCH_CUT_LINK=100m (link rate), BENCH_RTT_MS=40,
# BENCH_REPEAT=3 (runs per row; a row shows the medians),
# BENCH_BEFORE_DRIVER (a file_batch_driver of an earlier build: adds the
# row "before", its failed run and the next one together). Needs only
# Debian tools: nginx, GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
driver="$build/bin/file_batch_driver"
emulator="$build/bin/link_emulator"
. "$here/../scripts/lib/nginx.sh"

rate=${BENCH_CUT_LINK:-100m}
rtt_ms=${BENCH_RTT_MS:-40}
repeat=${BENCH_REPEAT:-3}
size=$((64 << 20))
cut=$((size * 40 / 100))

for tool in "$driver" "$emulator" /usr/bin/time "$NGINX_BIN"; do
  [ -x "$tool" ] || { echo "missing: $tool (build first: cmake --build $build)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexflaky-XXXXXX")
link_pid=""
cleanup() {
  if [ -n "$link_pid" ]; then kill "$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  for s in "$work"/nginx-*; do [ -d "$s" ] && nginx_stop "$s"; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/cdn/1"
head -c "$size" /dev/urandom > "$work/cdn/1/pack_bench_1.0.bin"
want=$(sha256sum < "$work/cdn/1/pack_bench_1.0.bin")
declare -A port
nginx_start "$work/nginx-ranges" "$work/cdn"; port[ranges]=$NGINX_PORT
NGINX_SERVER_EXTRA="max_ranges 0;" nginx_start "$work/nginx-whole" "$work/cdn"; port[whole]=$NGINX_PORT

# A fresh link in front of nginx `$1` cutting its first connection; sets
# link_port.
start_link() {
  local dir="$work/link"
  rm -rf "$dir"; mkdir -p "$dir"
  "$emulator" --upstream "$1" --rate "$rate" --rtt-ms "$rtt_ms" --cut-after "$cut" --cut-connections "$2" \
    --port-file "$dir/port" --stats-file "$dir/stats" > "$dir/log" 2>&1 &
  link_pid=$!
  for _ in $(seq 1 200); do [ -s "$dir/port" ] && break; sleep 0.02; done
  [ -s "$dir/port" ] || { echo "link emulator did not start:" >&2; cat "$dir/log" >&2; exit 1; }
  link_port=$(cat "$dir/port")
}
stop_link() {
  local dir="$work/link"
  rm -f "$dir/stats"; kill -USR1 "$link_pid"
  for _ in $(seq 1 200); do [ -s "$dir/stats" ] && break; sleep 0.01; done
  down_bytes=$(sed -n 's/.* down_bytes=\([0-9]*\).*/\1/p' "$dir/stats")
  kill "$link_pid"; wait "$link_pid" 2>/dev/null || true; link_pid=""
}

# One run of `driver` (twice for the earlier build: the cut fails its
# first run); sets wall and down_bytes, and checks the file.
fetch() {  # driver server runs
  local run_driver=$1 server=$2 runs=$3 start end i
  rm -rf "$work/dest" "$work/run"; mkdir -p "$work/dest" "$work/run"
  start_link "${port[$server]}" 1
  echo "entry bench $work/dest http://127.0.0.1:$link_port/ 1" > "$work/run/batch.txt"
  echo "standard 1/pack_bench_1.0.bin" >> "$work/run/batch.txt"
  start=$(date +%s.%N)
  for i in $(seq 1 "$runs"); do
    (cd "$work/run" && "$run_driver" "$work/run/batch.txt" > "$work/run/out-$i.txt" 2>&1) || true
  done
  end=$(date +%s.%N)
  stop_link
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  local got
  got=$(sha256sum < "$work/dest/main/extvex/1/pack_bench_1.0.bin" 2>/dev/null || echo missing)
  [ "$got" = "$want" ] || { echo "$server: the file is not whole" >&2; tail -n 5 "$work/run"/out-*.txt >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

row() {  # label driver server runs
  : > "$work/rows.txt"
  for _ in $(seq 1 "$repeat"); do
    fetch "$2" "$3" "$4"
    echo "$down_bytes $wall" >> "$work/rows.txt"
  done
  local bytes w
  bytes=$(cut -d' ' -f1 "$work/rows.txt" | median)
  w=$(cut -d' ' -f2 "$work/rows.txt" | median)
  printf '%-8s | %12.1f | %6.2f | %6.2f\n' "$1" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v b="$bytes" -v s="$size" 'BEGIN { print b / s }')" "$w"
}

printf 'flaky link: %s, round trip %s ms, every connection cut once after 40 %% of a 64 MiB file\n' "$rate" "$rtt_ms"
printf '(fetched: bytes the link carried to the client, headers included; medians of %s)\n' "$repeat"
printf '%-8s | %12s | %6s | %6s\n' mode "fetched MiB" "x file" "wall s"
if [ -n "${BENCH_BEFORE_DRIVER:-}" ]; then row before "$BENCH_BEFORE_DRIVER" ranges 2; fi
row restart "$driver" whole 1
row resume "$driver" ranges 1
