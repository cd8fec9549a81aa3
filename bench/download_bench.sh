#!/usr/bin/env bash
# File batch of the downloader against curl --parallel, side by side.
#
#   bash bench/download_bench.sh [BUILD_DIR]
#
# For each file set (a: 2 x 256 MiB, b: 8 x 32 MiB, c: 200 x 64 KiB), over
# HTTP and HTTPS, on plain loopback and on an nginx limiting every
# connection to 64 MiB/s, it runs the file batch driver (the downloader's
# transfer layer and file steps, polled at the pipeline's 10 ms rhythm) and
# then "curl --parallel --parallel-max 50" for the same files from the same
# server, and prints wall time, CPU seconds and peak RSS of both, the
# paired wall-time ratio (driver / curl), the driver's MB/s and its poll
# steps per MiB. A last table compares the driver's peak RSS for one 1 MiB
# and one 1 GiB file.
#
# Settings (environment): BENCH_SETS="a b c", BENCH_PROTOCOLS="http https",
# BENCH_SERVERS="plain limited", BENCH_RATE=64m, BENCH_REPEAT=1 (pairs per
# case; every pair is printed), BENCH_RSS=1 (0 skips the RSS table),
# BENCH_WORK (scratch folder, default a new one under $TMPDIR).
# Needs only Debian tools: nginx, curl, openssl, GNU time (/usr/bin/time).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
driver="$build/bin/file_batch_driver"
. "$here/../scripts/lib/nginx.sh"

sets=${BENCH_SETS:-a b c}
protocols=${BENCH_PROTOCOLS:-http https}
servers=${BENCH_SERVERS:-plain limited}
rate=${BENCH_RATE:-64m}
repeat=${BENCH_REPEAT:-1}
rss=${BENCH_RSS:-1}

for tool in "$driver" /usr/bin/time curl openssl "$NGINX_BIN"; do
  if [ ! -x "$tool" ] && ! command -v "$tool" >/dev/null; then
    echo "missing: $tool (build first: cmake --build $build)" >&2
    exit 1
  fi
done

# A BENCH_WORK folder keeps its generated files for the next run.
if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK; keep_work=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexbench-XXXXXX"); keep_work=0
fi
mkdir -p "$work"
cleanup() {
  for s in "$work"/nginx-*; do [ -d "$s" ] && nginx_stop "$s"; done
  rm -rf "$work/dest" "$work/run"
  [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# --- content --------------------------------------------------------------
make_set() {  # name count size_bytes
  local dir="$work/cdn/$1" i
  mkdir -p "$dir"
  for i in $(seq 1 "$2"); do
    [ -f "$dir/f$i.bin" ] || head -c "$3" /dev/urandom > "$dir/f$i.bin"
  done
}
echo "preparing files in $work ..." >&2
for s in $sets; do
  case $s in
    a) make_set a 2 $((256 << 20)) ;;
    b) make_set b 8 $((32 << 20)) ;;
    c) make_set c 200 $((64 << 10)) ;;
  esac
done
if [ "$rss" = 1 ]; then
  make_set small 1 $((1 << 20))
  make_set huge 1 $((1 << 30))
fi
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# --- servers --------------------------------------------------------------
declare -A port
for p in $protocols; do
  for v in $servers; do
    limit=""; [ "$v" = limited ] && limit=$rate
    if [ "$p" = https ]; then
      nginx_start "$work/nginx-$p-$v" "$work/cdn" "$limit" "$work/cert.pem" "$work/key.pem"
    else
      nginx_start "$work/nginx-$p-$v" "$work/cdn" "$limit"
    fi
    port[$p-$v]=$NGINX_PORT
  done
done

# --- one measured run -----------------------------------------------------
# Prints "wall user sys maxrss_kb" of the command.
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || {
    echo "run failed: $*" >&2; cat "$work/out.txt" >&2; exit 1; }
  cat "$work/time.txt"
}

run_driver() {  # set base_url -> "wall user sys rss steps"
  local set=$1 base=$2 f
  rm -rf "$work/dest" "$work/run"; mkdir -p "$work/dest" "$work/run"
  {
    echo "entry bench $work/dest $base 1"
    for f in "$work/cdn/$set"/*.bin; do echo "standard $set/$(basename "$f")"; done
  } > "$work/run/batch.txt"
  local t
  t=$(cd "$work/run" && VEX_CA_BUNDLE="$work/cert.pem" measure "$driver" "$work/run/batch.txt")
  local steps
  steps=$(sed -n 's/.*steps=\([0-9]*\).*/\1/p' "$work/out.txt")
  grep -q "failed=0" "$work/out.txt" || { echo "driver run had failures:" >&2; cat "$work/out.txt" >&2; exit 1; }
  echo "$t $steps"
}

run_curl() {  # set base_url -> "wall user sys rss"
  local set=$1 base=$2 f
  rm -rf "$work/dest"; mkdir -p "$work/dest/$set"
  : > "$work/curl.cfg"
  for f in "$work/cdn/$set"/*.bin; do
    printf 'url = "%s%s/%s"\noutput = "%s/dest/%s/%s"\n' "$base" "$set" "$(basename "$f")" "$work" "$set" \
      "$(basename "$f")" >> "$work/curl.cfg"
  done
  measure curl --parallel --parallel-max 50 -sS --fail --cacert "$work/cert.pem" -K "$work/curl.cfg"
}

mib_of_set() { du -sb "$work/cdn/$1" | awk '{ printf "%.3f", $1 / 1048576 }'; }

# --- the table ------------------------------------------------------------
printf '\n%-4s %-5s %-8s | %8s %8s %6s | %7s %7s | %8s %8s | %8s %9s\n' \
  set proto server "vex s" "curl s" ratio "vex cpu" "curl cpu" "vex MiB" "curl MiB" "vex MB/s" "steps/MiB"
for s in $sets; do
  mib=$(mib_of_set "$s")
  for p in $protocols; do
    for v in $servers; do
      base="$p://127.0.0.1:${port[$p-$v]}/"
      for _ in $(seq 1 "$repeat"); do
        read -r dw du ds dr steps < <(run_driver "$s" "$base")
        read -r cw cu cs cr < <(run_curl "$s" "$base")
        awk -v s="$s" -v p="$p" -v v="$v" -v dw="$dw" -v du="$du" -v ds="$ds" -v dr="$dr" -v steps="$steps" \
            -v cw="$cw" -v cu="$cu" -v cs="$cs" -v cr="$cr" -v mib="$mib" 'BEGIN {
          printf "%-4s %-5s %-8s | %8.2f %8.2f %6.2f | %7.2f %7.2f | %8.1f %8.1f | %8.1f %9.2f\n",
            s, p, v, dw, cw, (cw > 0 ? dw / cw : 0), du + ds, cu + cs, dr / 1024, cr / 1024,
            (dw > 0 ? mib * 1.048576 / dw : 0), (mib > 0 ? steps / mib : 0) }'
      done
    done
  done
done

if [ "$rss" = 1 ]; then
  first_p=${protocols%% *}
  first_v=${servers%% *}
  base="$first_p://127.0.0.1:${port[$first_p-$first_v]}/"
  read -r _ _ _ small_rss _ < <(run_driver small "$base")
  read -r _ _ _ huge_rss _ < <(run_driver huge "$base")
  awk -v a="$small_rss" -v b="$huge_rss" -v p="$first_p" -v v="$first_v" 'BEGIN {
    printf "\npeak RSS of the driver (%s, %s): 1 MiB file %.1f MiB, 1 GiB file %.1f MiB, difference %.1f MiB\n",
      p, v, a / 1024, b / 1024, (b - a) / 1024 }'
fi
