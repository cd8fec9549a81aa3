#!/usr/bin/env bash
# File batch of the downloader against curl, side by side, on the same files
# from the same nginx, with the same curl command everywhere:
#   curl --parallel --parallel-immediate --parallel-max 50
#
#   bash bench/download_bench.sh [BUILD_DIR]
#
# The downloader side is the file batch driver (bench/file_batch_driver.cc:
# the transfer layer and the file steps, polled at the pipeline's rhythm of
# one Poll and a 10 ms sleep). Two tables:
#
# 1. Emulated links (bin/link_emulator in front of nginx: one link shared by
#    all connections, half the round trip each way, a rate limit, a window
#    per connection that starts at ten segments and grows per round trip):
#    each link of BENCH_LINKS at BENCH_RTT_MS, sets d (4 x 64 MiB) and
#    e (2,000 x 64 KiB), HTTP and HTTPS. Columns: wall time of both, the
#    ratio (downloader / curl), how long the link was in use for each, CPU
#    seconds of both, link use of both (bytes the link carried to the client
#    over wall time and rate), the time the payload alone needs on the link,
#    and the emulator's own CPU seconds.
# 2. Plain loopback and an nginx limiting every connection to BENCH_RATE:
#    sets a (2 x 256 MiB), b (8 x 32 MiB), c (200 x 64 KiB). Here the 10 ms
#    rhythm is the ceiling: steps/MiB times 10 ms is the least time per MiB.
#    Then the driver's peak RSS for one 1 MiB and one 1 GiB file.
#
# Settings (environment): BENCH_LINKS="100m 1g" (bits per second; empty
# skips table 1), BENCH_RTT_MS=40, BENCH_LINK_SETS="d e", BENCH_SETS="a b c"
# (empty skips table 2), BENCH_PROTOCOLS="http https",
# BENCH_SERVERS="plain limited", BENCH_RATE=64m, BENCH_REPEAT=3 (pairs per
# row; a row shows the medians and every pair's ratio), BENCH_RSS=1 (0
# skips the RSS line), BENCH_WORK (scratch folder that keeps the generated files for the next
# run; default a new one under $TMPDIR), BENCH_CURL_EXTRA (more curl
# options). Needs only Debian tools: nginx, curl, openssl, GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
driver="$build/bin/file_batch_driver"
emulator="$build/bin/link_emulator"
# Thousands of connections at once must not meet nginx's own limits.
export NGINX_CONNECTIONS=${NGINX_CONNECTIONS:-8192}
. "$here/../scripts/lib/nginx.sh"

links=${BENCH_LINKS-100m 1g}
rtt_ms=${BENCH_RTT_MS:-40}
link_sets=${BENCH_LINK_SETS:-d e}
sets=${BENCH_SETS-a b c}
protocols=${BENCH_PROTOCOLS:-http https}
servers=${BENCH_SERVERS:-plain limited}
rate=${BENCH_RATE:-64m}
repeat=${BENCH_REPEAT:-3}
rss=${BENCH_RSS:-1}
curl_command=(curl --parallel --parallel-immediate --parallel-max 50)

for tool in "$driver" "$emulator" /usr/bin/time curl openssl "$NGINX_BIN"; do
  if [ ! -x "$tool" ] && ! command -v "$tool" >/dev/null; then
    echo "missing: $tool (build first: cmake --build $build)" >&2
    exit 1
  fi
done

if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK; keep_work=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexbench-XXXXXX"); keep_work=0
fi
mkdir -p "$work"
emulator_pids=()
cleanup() {
  local pid
  for pid in "${emulator_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  for s in "$work"/nginx-*; do [ -d "$s" ] && nginx_stop "$s"; done
  rm -rf "$work/dest" "$work/run" "$work"/link-*
  [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# --- content --------------------------------------------------------------
set_shape() {  # name -> "count size_bytes"
  case $1 in
    a) echo "2 $((256 << 20))" ;;
    b) echo "8 $((32 << 20))" ;;
    c) echo "200 $((64 << 10))" ;;
    d) echo "4 $((64 << 20))" ;;
    e) echo "2000 $((64 << 10))" ;;
    small) echo "1 $((1 << 20))" ;;
    huge) echo "1 $((1 << 30))" ;;
    *) echo "unknown set: $1" >&2; return 1 ;;
  esac
}
make_set() {  # name
  local dir="$work/cdn/$1" count size i
  read -r count size < <(set_shape "$1")
  mkdir -p "$dir"
  for i in $(seq 1 "$count"); do
    [ -f "$dir/f$i.bin" ] || head -c "$size" /dev/urandom > "$dir/f$i.bin"
  done
}
echo "preparing files in $work ..." >&2
all_sets="$sets"
[ -n "$links" ] && all_sets="$all_sets $link_sets"
[ -n "$sets" ] && [ "$rss" = 1 ] && all_sets="$all_sets small huge"
for s in $all_sets; do make_set "$s"; done
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# --- servers --------------------------------------------------------------
declare -A port
start_nginx() {  # protocol variant
  local p=$1 v=$2 limit=""
  [ "$v" = limited ] && limit=$rate
  if [ "$p" = https ]; then
    nginx_start "$work/nginx-$p-$v" "$work/cdn" "$limit" "$work/cert.pem" "$work/key.pem"
  else
    nginx_start "$work/nginx-$p-$v" "$work/cdn" "$limit"
  fi
  port[$p-$v]=$NGINX_PORT
}
for p in $protocols; do
  for v in plain $([ -n "$sets" ] && echo "$servers"); do
    [ -n "${port[$p-$v]:-}" ] || start_nginx "$p" "$v"
  done
done

# Starts an emulated link of `rate` in front of nginx `upstream_port`; sets
# link_port and link_pid.
start_link() {  # name rate upstream_port
  local dir="$work/link-$1" i
  mkdir -p "$dir"
  "$emulator" --upstream "$3" --rate "$2" --rtt-ms "$rtt_ms" --port-file "$dir/port" \
    --stats-file "$dir/stats" > "$dir/log" 2>&1 &
  link_pid=$!
  emulator_pids+=("$link_pid")
  for i in $(seq 1 200); do
    [ -s "$dir/port" ] && break
    kill -0 "$link_pid" 2>/dev/null || { echo "link emulator did not start:" >&2; cat "$dir/log" >&2; exit 1; }
    sleep 0.02
  done
  [ -s "$dir/port" ] || { echo "link emulator wrote no port:" >&2; cat "$dir/log" >&2; exit 1; }
  link_port=$(cat "$dir/port")
  link_dir=$dir
}

# Sets down_bytes (carried to the clients so far), cpu_ms and span_ms (the
# link in use since the previous call) of the running emulator.
link_stats() {
  local i
  rm -f "$link_dir/stats"
  kill -USR1 "$link_pid"
  for i in $(seq 1 200); do
    [ -s "$link_dir/stats" ] && break
    sleep 0.01
  done
  [ -s "$link_dir/stats" ] || { echo "link emulator wrote no counters:" >&2; cat "$link_dir/log" >&2; exit 1; }
  down_bytes=$(sed -n 's/.* down_bytes=\([0-9]*\).*/\1/p' "$link_dir/stats")
  cpu_ms=$(sed -n 's/.* cpu_ms=\([0-9]*\).*/\1/p' "$link_dir/stats")
  span_ms=$(sed -n 's/.* span_ms=\([0-9]*\).*/\1/p' "$link_dir/stats")
}

# --- one measured run -----------------------------------------------------
# Runs the command under GNU time and sets wall, user, sys and rss_kb;
# returns the command's status.
measure() {
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || status=$?
  read -r wall user sys rss_kb < <(tail -n 1 "$work/time.txt")
  return $status
}

# Sets wall, user, sys, rss_kb, steps and failed (downloads that failed,
# with the log's most frequent error line in failure).
run_driver() {  # set base_url
  local set=$1 base=$2 f
  rm -rf "$work/dest" "$work/run"; mkdir -p "$work/dest" "$work/run"
  {
    echo "entry bench $work/dest $base 1"
    for f in "$work/cdn/$set"/*.bin; do echo "standard $set/$(basename "$f")"; done
  } > "$work/run/batch.txt"
  pushd "$work/run" >/dev/null
  VEX_CA_BUNDLE="$work/cert.pem" measure "$driver" "$work/run/batch.txt" || true
  popd >/dev/null
  steps=$(sed -n 's/.*steps=\([0-9]*\).*/\1/p' "$work/out.txt")
  failed=$(sed -n 's/.* failed=\([0-9]*\).*/\1/p' "$work/out.txt")
  if [ -z "$failed" ] || [ -z "$steps" ]; then
    echo "driver run did not finish:" >&2; tail -n 20 "$work/out.txt" >&2; exit 1
  fi
  failure=""
  if [ "$failed" != 0 ]; then
    failure=$(grep -o 'HTTP Req\[[0-9]*\] .*' "$work/run/vexdownloader.log" | sed 's/Req\[[0-9]*\]/Req[n]/; s/'"'"'[^'"'"']*'"'"'/<url>/' |
      sort | uniq -c | sort -rn | head -n 1 | sed 's/^ *\([0-9]*\) /\1 x "/; s/\r*$/"/')
  fi
}

run_curl() {  # set base_url
  local set=$1 base=$2 f
  rm -rf "$work/dest"; mkdir -p "$work/dest/$set"
  : > "$work/curl.cfg"
  for f in "$work/cdn/$set"/*.bin; do
    printf 'url = "%s%s/%s"\noutput = "%s/dest/%s/%s"\n' "$base" "$set" "$(basename "$f")" "$work" "$set" \
      "$(basename "$f")" >> "$work/curl.cfg"
  done
  # shellcheck disable=SC2086
  measure "${curl_command[@]}" ${BENCH_CURL_EXTRA:-} -sS --fail --cacert "$work/cert.pem" -K "$work/curl.cfg" || {
    echo "curl failed:" >&2; tail -n 20 "$work/out.txt" >&2; exit 1; }
}

# A row's note when downloads failed.
note_failures() {  # set row-label
  [ "$failed" = 0 ] && return 0
  notes+=("$2: $failed of $(set_shape "$1" | cut -d' ' -f1) downloads failed; most frequent: $failure")
}

set_bytes() { du -sb "$work/cdn/$1" | awk '{ print $1 }'; }

notes=()
echo "curl: ${curl_command[*]} ${BENCH_CURL_EXTRA:-}"
echo "downloader: $(git -C "$here/.." log -1 --format='%h %s' 2>/dev/null || echo 'unknown commit')"

# The median of each column of the pairs file (one line of numbers per
# pair), then the pair ratios (first column over second) as text.
medians() {  # file
  awk '{ for (i = 1; i <= NF; i++) v[i, NR] = $i; n = NF; ratio[NR] = ($2 > 0 ? $1 / $2 : 0) }
    function median(col,   k, m, a, j, t) {
      m = 0; for (k = 1; k <= NR; k++) a[++m] = (col == 0 ? ratio[k] : v[col, k])
      for (k = 2; k <= m; k++) { t = a[k]; for (j = k - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return (m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2)
    }
    END { line = median(0); for (i = 1; i <= n; i++) line = line " " median(i);
      pairs = ""; for (k = 1; k <= NR; k++) pairs = pairs (k > 1 ? "," : "") sprintf("%.2f", ratio[k])
      print line, pairs }' "$1"
}

# --- table 1: emulated links ----------------------------------------------
# Each row is the median of BENCH_REPEAT pairs (downloader, then curl);
# "pairs" lists every pair's ratio.
if [ -n "$links" ]; then
  printf '\nemulated links, round trip %s ms (net: first connection to last byte on the link; use: bytes to\n' "$rtt_ms"
  printf 'the client / wall / rate; ideal: payload / rate; link cpu: the emulator, both runs)\n'
  printf '%-5s %-4s %-5s | %7s %7s %6s | %7s %8s | %7s %8s | %6s %6s | %7s %8s | %s\n' \
    link set proto "vex s" "curl s" ratio "vex net" "curl net" "vex cpu" "curl cpu" "vex %" "curl %" "ideal s" \
    "link cpu" pairs
  for l in $links; do
    bits=$(awk -v r="$l" 'BEGIN { m = 1; s = tolower(substr(r, length(r)));
      if (s == "k") m = 1e3; else if (s == "m") m = 1e6; else if (s == "g") m = 1e9;
      if (m > 1) r = substr(r, 1, length(r) - 1); printf "%.0f", r * m }')
    for p in $protocols; do
      start_link "$l-$p" "$l" "${port[$p-plain]}"
      base="$p://127.0.0.1:$link_port/"
      for s in $link_sets; do
        bytes=$(set_bytes "$s")
        : > "$work/pairs.txt"
        any_failed=0
        for _ in $(seq 1 "$repeat"); do
          link_stats; d0=$down_bytes; c0=$cpu_ms
          run_driver "$s" "$base"; dw=$wall dcpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')
          note_failures "$s" "$l $s $p"
          [ "$failed" = 0 ] || any_failed=1
          link_stats; d1=$down_bytes dn=$span_ms
          run_curl "$s" "$base"; cw=$wall ccpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')
          link_stats; d2=$down_bytes; c2=$cpu_ms cn=$span_ms
          awk -v bits="$bits" -v dw="$dw" -v cw="$cw" -v dd=$((d1 - d0)) -v cd=$((d2 - d1)) 'BEGIN {
            printf "%s %s %s %s\n", dw, cw, (dw > 0 ? 100 * dd * 8 / (dw * bits) : 0),
              (cw > 0 ? 100 * cd * 8 / (cw * bits) : 0) }' |
            { read -r a b du cu; echo "$a $b $dcpu $ccpu $du $cu $(( c2 - c0 )) $dn $cn"; } >> "$work/pairs.txt"
        done
        read -r ratio mdw mcw mdc mcc mdu mcu mlc mdn mcn pairs < <(medians "$work/pairs.txt")
        awk -v l="$l" -v s="$s" -v p="$p" -v bits="$bits" -v bytes="$bytes" -v failed="$any_failed" \
            -v ratio="$ratio" -v dw="$mdw" -v cw="$mcw" -v dc="$mdc" -v cc="$mcc" -v du="$mdu" -v cu="$mcu" \
            -v lc="$mlc" -v dn="$mdn" -v cn="$mcn" -v pairs="$pairs" 'BEGIN {
          printf "%-5s %-4s %-5s | %7.2f %7.2f %6s | %7.2f %8.2f | %7.2f %8.2f | %5.0f%% %5.0f%% | %7.2f %8.2f | %s\n",
            l, s, p, dw, cw, (failed ? "FAILED" : sprintf("%.2f", ratio)), dn / 1000, cn / 1000, dc, cc, du, cu,
            bytes * 8 / bits, lc / 1000, pairs }'
      done
      kill "$link_pid"; wait "$link_pid" 2>/dev/null || true
    done
  done
fi

# --- table 2: loopback ----------------------------------------------------
if [ -n "$sets" ]; then
  printf '\nloopback (plain, and limited to %s per connection by nginx)\n' "$rate"
  printf '%-4s %-5s %-8s | %8s %8s %6s | %7s %8s | %8s %8s | %8s %9s | %s\n' \
    set proto server "vex s" "curl s" ratio "vex cpu" "curl cpu" "vex MiB" "curl MiB" "vex MB/s" "steps/MiB" pairs
  for s in $sets; do
    mib=$(set_bytes "$s" | awk '{ printf "%.3f", $1 / 1048576 }')
    for p in $protocols; do
      for v in $servers; do
        base="$p://127.0.0.1:${port[$p-$v]}/"
        : > "$work/pairs.txt"
        any_failed=0
        for _ in $(seq 1 "$repeat"); do
          run_driver "$s" "$base"; dw=$wall dr=$rss_kb dsteps=$steps
          dcpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')
          note_failures "$s" "loopback $s $p $v"
          [ "$failed" = 0 ] || any_failed=1
          run_curl "$s" "$base"; cw=$wall cr=$rss_kb
          ccpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')
          echo "$dw $cw $dcpu $ccpu $dr $cr $dsteps" >> "$work/pairs.txt"
        done
        read -r ratio mdw mcw mdc mcc mdr mcr msteps pairs < <(medians "$work/pairs.txt")
        awk -v s="$s" -v p="$p" -v v="$v" -v failed="$any_failed" -v ratio="$ratio" -v dw="$mdw" -v cw="$mcw" \
            -v dc="$mdc" -v cc="$mcc" -v dr="$mdr" -v cr="$mcr" -v steps="$msteps" -v mib="$mib" \
            -v pairs="$pairs" 'BEGIN {
          printf "%-4s %-5s %-8s | %8.2f %8.2f %6s | %7.2f %8.2f | %8.1f %8.1f | %8.1f %9.2f | %s\n",
            s, p, v, dw, cw, (failed ? "FAILED" : sprintf("%.2f", ratio)), dc, cc, dr / 1024, cr / 1024,
            (dw > 0 ? mib * 1.048576 / dw : 0), (mib > 0 ? steps / mib : 0), pairs }'
      done
    done
  done

  if [ "$rss" = 1 ]; then
    first_p=${protocols%% *}
    base="$first_p://127.0.0.1:${port[$first_p-plain]}/"
    run_driver small "$base"; small_rss=$rss_kb
    note_failures small "RSS 1 MiB"
    run_driver huge "$base"; huge_rss=$rss_kb
    note_failures huge "RSS 1 GiB"
    awk -v a="$small_rss" -v b="$huge_rss" -v p="$first_p" 'BEGIN {
      printf "\npeak RSS of the driver (%s, plain): 1 MiB file %.1f MiB, 1 GiB file %.1f MiB, difference %.1f MiB\n",
        p, a / 1024, b / 1024, (b - a) / 1024 }'
  fi
fi

if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf '%s\n' "${notes[@]}" | sort | uniq -c | sed 's/^ *\([0-9]*\) /FAILED in \1 run(s): /'
fi
