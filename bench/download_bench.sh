#!/usr/bin/env bash
# File batch of the downloader against curl, side by side, on the same files
# from the same nginx, with the same curl command everywhere:
#   curl --parallel --parallel-immediate --parallel-max 50
#
#   bash bench/download_bench.sh [BUILD_DIR]
#
# Three clients per row, one after the other:
#   vex     the file batch driver (bench/file_batch_driver.cc: the transfer
#           layer and the file steps, polled at the pipeline's rhythm of one
#           Poll and the run loop's wait of at most 10 ms);
#   curl    curl writing each file straight to its name;
#   settle  "curl + settle": the same curl writing "<name>.tmp", and
#           bin/settle_driver syncing each finished file, renaming it and
#           syncing its folder while the others still arrive, as the
#           downloader's settler does (the write-through move).
#
# Tables:
# 1. Emulated links (bin/link_emulator in front of nginx: one link shared by
#    all connections, half the round trip each way, a rate limit, a window
#    per connection that starts at ten segments and grows per round trip):
#    each row of BENCH_LINK_ROWS, "RATE/RTT_MS/SETS[/REPETITIONS]", HTTP and
#    HTTPS. The 100 Mbit/s rows take two repetitions: the link alone
#    decides them, and they are most of the run's time.
# 2. Loopback, no emulator: sets of BENCH_SETS on each server of
#    BENCH_SERVERS (plain, or nginx limiting every connection to BENCH_RATE).
# 3. A slow link (BENCH_SLOW, "RATE/RTT_MS/SET/PROTOCOLS"; the emulator hands
#    the bytes over in packets of 1448 bytes): vex and curl, CPU seconds.
# Then the driver's peak RSS for one 1 MiB and one 1 GiB file.
#
# Columns: wall seconds of each client; vex over curl and over curl +
# settle; CPU seconds (user + system; for curl + settle both processes);
# peak RSS in MiB (for curl + settle the larger process); link use of vex
# and curl (bytes carried to the client / wall / rate); ideal: payload /
# rate; steps/MiB: the driver's Polls per MiB; pairs: every repetition's vex
# / curl wall ratio. Each row is the median of BENCH_REPEAT repetitions.
# The file system the files are written to is named above the tables: it
# decides what a sync costs.
#
# Sets: a 2 x 256 MiB, b 8 x 32 MiB, c 200 x 64 KiB, d 4 x 64 MiB,
# e 2,000 x 64 KiB, f 1 x 1 GiB, g 4 x 256 MiB, s 1 x 20 MB.
#
# Settings (environment): BENCH_LINK_ROWS="100m/40/d,e/2 1g/40/d,e
# 2500m/10/f,g" (empty skips table 1), BENCH_SETS="a b" (empty skips table
# 2), BENCH_SERVERS="plain", BENCH_RATE=64m, BENCH_SLOW="8m/40/s/https"
# (1 MB/s; empty skips table 3), BENCH_PROTOCOLS="http https",
# BENCH_REPEAT=3, BENCH_RSS=1 (0 skips the RSS line), BENCH_CLIENTS="vex
# curl settle", BENCH_DRIVER (another file batch driver, such as one built
# from an earlier commit), BENCH_WORK (scratch folder that keeps the
# generated files for the next run; default a new one under $TMPDIR),
# BENCH_CURL_EXTRA (more curl options). Needs only Debian tools: nginx,
# curl, openssl, GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
driver=${BENCH_DRIVER:-$build/bin/file_batch_driver}
settler="$build/bin/settle_driver"
emulator="$build/bin/link_emulator"
# Thousands of connections at once must not meet nginx's own limits.
export NGINX_CONNECTIONS=${NGINX_CONNECTIONS:-8192}
. "$here/../scripts/lib/nginx.sh"

link_rows=${BENCH_LINK_ROWS-100m/40/d,e/2 1g/40/d,e 2500m/10/f,g}
sets=${BENCH_SETS-a b}
servers=${BENCH_SERVERS:-plain}
rate=${BENCH_RATE:-64m}
slow=${BENCH_SLOW-8m/40/s/https}
protocols=${BENCH_PROTOCOLS:-http https}
repeat=${BENCH_REPEAT:-3}
rss=${BENCH_RSS:-1}
clients=${BENCH_CLIENTS:-vex curl settle}
curl_command=(curl --parallel --parallel-immediate --parallel-max 50)
packet_bytes=1448

for tool in "$driver" "$settler" "$emulator" /usr/bin/time curl openssl "$NGINX_BIN"; do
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
work=$(realpath "$work")
emulator_pids=()
cleanup() {
  local pid
  for pid in "${emulator_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  for s in "$work"/nginx-*; do [ -d "$s" ] && nginx_stop "$s"; done
  rm -rf "$work/dest" "$work/run" "$work"/link-*
  [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

has_client() { [[ " $clients " == *" $1 "* ]]; }

# --- content --------------------------------------------------------------
set_shape() {  # name -> "count size_bytes"
  case $1 in
    a) echo "2 $((256 << 20))" ;;
    b) echo "8 $((32 << 20))" ;;
    c) echo "200 $((64 << 10))" ;;
    d) echo "4 $((64 << 20))" ;;
    e) echo "2000 $((64 << 10))" ;;
    f) echo "1 $((1 << 30))" ;;
    g) echo "4 $((256 << 20))" ;;
    s) echo "1 20000000" ;;
    small) echo "1 $((1 << 20))" ;;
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
for row in $link_rows; do all_sets="$all_sets $(echo "$row" | cut -d/ -f3 | tr , ' ')"; done
[ -n "$slow" ] && all_sets="$all_sets $(echo "$slow" | cut -d/ -f3)"
[ "$rss" = 1 ] && all_sets="$all_sets small f"
for s in $(printf '%s\n' $all_sets | sort -u); do make_set "$s"; done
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
all_protocols="$protocols"
[ -n "$slow" ] && all_protocols="$all_protocols $(echo "$slow" | cut -d/ -f4 | tr , ' ')"
for p in $(printf '%s\n' $all_protocols | sort -u); do
  for v in plain $([ -n "$sets" ] && echo "$servers"); do
    [ -n "${port[$p-$v]:-}" ] || start_nginx "$p" "$v"
  done
done

# Starts an emulated link of `rate` and `rtt` ms in front of nginx
# `upstream_port`; sets link_port, link_pid and link_dir.
start_link() {  # name rate rtt_ms upstream_port [emulator options]
  local dir="$work/link-$1" rate=$2 rtt=$3 upstream=$4 i
  shift 4
  mkdir -p "$dir"
  "$emulator" --upstream "$upstream" --rate "$rate" --rtt-ms "$rtt" --port-file "$dir/port" \
    --stats-file "$dir/stats" "$@" > "$dir/log" 2>&1 &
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
stop_link() { kill "$link_pid"; wait "$link_pid" 2>/dev/null || true; link_pid=""; }

# Sets down_bytes, the bytes the running emulator carried to the clients so
# far (0 without an emulator).
link_bytes() {
  local i
  down_bytes=0
  [ -n "${link_pid:-}" ] || return 0
  rm -f "$link_dir/stats"
  kill -USR1 "$link_pid"
  for i in $(seq 1 200); do
    [ -s "$link_dir/stats" ] && break
    sleep 0.01
  done
  [ -s "$link_dir/stats" ] || { echo "link emulator wrote no counters:" >&2; cat "$link_dir/log" >&2; exit 1; }
  down_bytes=$(sed -n 's/.* down_bytes=\([0-9]*\).*/\1/p' "$link_dir/stats")
}

bits_of() {  # 100m -> 100000000
  awk -v r="$1" 'BEGIN { m = 1; s = tolower(substr(r, length(r)));
    if (s == "k") m = 1e3; else if (s == "m") m = 1e6; else if (s == "g") m = 1e9;
    if (m > 1) r = substr(r, 1, length(r) - 1); printf "%.0f", r * m }'
}

# --- one measured run -----------------------------------------------------
# Runs the command under GNU time and sets wall, cpu (user + system) and
# rss_kb; returns the command's status. The figures of a pipeline are the
# shell's children together (the peak RSS: the largest of them).
measure() {
  local status=0 user sys
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || status=$?
  read -r wall user sys rss_kb < <(tail -n 1 "$work/time.txt")
  cpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')
  return $status
}

# Sets wall, cpu, rss_kb, steps and failed (downloads that failed, with the
# log's most frequent error line in failure).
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

# Writes the curl configuration of a set, every output name ending in
# `suffix`.
curl_config() {  # set base_url suffix
  local set=$1 base=$2 suffix=$3 f
  rm -rf "$work/dest"; mkdir -p "$work/dest/$set"
  : > "$work/curl.cfg"
  for f in "$work/cdn/$set"/*.bin; do
    printf 'url = "%s%s/%s"\noutput = "%s/dest/%s/%s%s"\n' "$base" "$set" "$(basename "$f")" "$work" "$set" \
      "$(basename "$f")" "$suffix" >> "$work/curl.cfg"
  done
}

run_curl() {  # set base_url
  curl_config "$1" "$2" ""
  # shellcheck disable=SC2086
  measure "${curl_command[@]}" ${BENCH_CURL_EXTRA:-} -sS --fail --cacert "$work/cert.pem" -K "$work/curl.cfg" || {
    echo "curl failed:" >&2; tail -n 20 "$work/out.txt" >&2; exit 1; }
}

# curl + settle: each transfer's --write-out line reaches the settler as
# the transfer ends.
run_settle() {  # set base_url
  curl_config "$1" "$2" ".tmp"
  measure bash -c 'set -o pipefail; "$@" -w "%{filename_effective}\n" | "'"$settler"'"' settle \
    "${curl_command[@]}" ${BENCH_CURL_EXTRA:-} -sS --fail --cacert "$work/cert.pem" -K "$work/curl.cfg" || {
    echo "curl + settle failed:" >&2; tail -n 20 "$work/out.txt" >&2; exit 1; }
  local expected
  expected=$(set_shape "$1" | cut -d' ' -f1)
  grep -q "settled=$expected failed=0" "$work/out.txt" || {
    echo "curl + settle did not settle every file:" >&2; tail -n 5 "$work/out.txt" >&2; exit 1; }
}

# A row's note when downloads failed.
note_failures() {  # set row-label
  [ "$failed" = 0 ] && return 0
  notes+=("$2: $failed of $(set_shape "$1" | cut -d' ' -f1) downloads failed; most frequent: $failure")
}

set_bytes() { du -sb "$work/cdn/$1" | awk '{ print $1 }'; }

# Runs the clients BENCH_REPEAT times on one set and appends the medians to
# `row`: one line of pairs.txt per repetition, "vex curl settle" for wall,
# cpu and rss, then vex steps and the link bytes of vex and curl.
run_row() {  # set base_url label
  local s=$1 base=$2 label=$3 d0 d1 d2
  : > "$work/pairs.txt"
  any_failed=0
  for _ in $(seq 1 "$repeat"); do
    local dw=0 dc=0 dr=0 dsteps=0 cw=0 cc=0 cr=0 sw=0 sc=0 sr=0
    link_bytes; d0=$down_bytes
    if has_client vex; then
      run_driver "$s" "$base"; dw=$wall dc=$cpu dr=$rss_kb dsteps=$steps
      note_failures "$s" "$label"
      [ "$failed" = 0 ] || any_failed=1
    fi
    link_bytes; d1=$down_bytes
    if has_client curl; then run_curl "$s" "$base"; cw=$wall cc=$cpu cr=$rss_kb; fi
    link_bytes; d2=$down_bytes
    if has_client settle; then run_settle "$s" "$base"; sw=$wall sc=$cpu sr=$rss_kb; fi
    echo "$dw $cw $sw $dc $cc $sc $dr $cr $sr $dsteps $((d1 - d0)) $((d2 - d1))" >> "$work/pairs.txt"
  done
}

# The median of each column of pairs.txt, then every repetition's ratio
# of the first column over the second.
medians() {
  awk '{ for (i = 1; i <= NF; i++) v[i, NR] = $i; n = NF; ratio[NR] = ($2 > 0 ? $1 / $2 : 0) }
    function median(col,   k, m, a, j, t) {
      m = 0; for (k = 1; k <= NR; k++) a[++m] = v[col, k]
      for (k = 2; k <= m; k++) { t = a[k]; for (j = k - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return (m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2)
    }
    END { line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? " " : "") median(i);
      pairs = ""; for (k = 1; k <= NR; k++) pairs = pairs (k > 1 ? "," : "") sprintf("%.2f", ratio[k])
      print line, pairs }' "$work/pairs.txt"
}

ratio_text() {  # a b -> "a / b" or "-"
  awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else printf "-" }'
}

# Prints one table row from the medians of pairs.txt.
print_row() {  # label bits(0: no link) bytes
  local label=$1 bits=$2 bytes=$3
  local mdw mcw msw mdc mcc msc mdr mcr msr msteps mdd mcd pairs
  read -r mdw mcw msw mdc mcc msc mdr mcr msr msteps mdd mcd pairs < <(medians)
  local vs_curl vs_settle
  vs_curl=$(ratio_text "$mdw" "$mcw"); vs_settle=$(ratio_text "$mdw" "$msw")
  [ "$any_failed" = 0 ] || { vs_curl=FAILED; vs_settle=FAILED; }
  awk -v label="$label" -v bits="$bits" -v bytes="$bytes" -v vc="$vs_curl" -v vs="$vs_settle" \
      -v dw="$mdw" -v cw="$mcw" -v sw="$msw" -v dc="$mdc" -v cc="$mcc" -v sc="$msc" \
      -v dr="$mdr" -v cr="$mcr" -v sr="$msr" -v steps="$msteps" -v dd="$mdd" -v cd="$mcd" -v pairs="$pairs" 'BEGIN {
    use_d = (bits > 0 && dw > 0) ? sprintf("%.0f%%", 100 * dd * 8 / (dw * bits)) : "-"
    use_c = (bits > 0 && cw > 0) ? sprintf("%.0f%%", 100 * cd * 8 / (cw * bits)) : "-"
    ideal = bits > 0 ? sprintf("%.2f", bytes * 8 / bits) : "-"
    mib = bytes / 1048576
    printf "%-22s | %6.2f %6.2f %6.2f | %6s %6s | %6.2f %6.2f %6.2f | %5.1f %5.1f %5.1f | %5s %5s | %6s | %6.1f | %s\n",
      label, dw, cw, sw, vc, vs, dc, cc, sc, dr / 1024, cr / 1024, sr / 1024, use_d, use_c, ideal,
      (mib > 0 ? steps / mib : 0), pairs }'
}

print_header() {
  printf '%-22s | %6s %6s %6s | %6s %6s | %6s %6s %6s | %5s %5s %5s | %5s %5s | %6s | %6s | %s\n' \
    row "vex s" "curl s" "c+s s" "/curl" "/c+s" "vex cpu" "curl" "c+s" "vex M" "curl" "c+s" "vex %" "curl%" \
    "ideal" "st/MiB" "pairs"
}

# The file system the files land on, and whether it keeps a journal.
describe_file_system() {
  local source type options journal="" target
  target=$work
  read -r source type options < <(findmnt -n -o SOURCE,FSTYPE,OPTIONS -T "$target")
  case $type in
    ext3|ext4)
      if command -v dumpe2fs >/dev/null && dumpe2fs -h "$source" 2>/dev/null | grep -q 'has_journal'; then
        journal="journal ($(echo "$options" | grep -o 'data=[a-z]*' || echo data=ordered))"
      else
        journal="no journal"
      fi ;;
    xfs|btrfs|f2fs) journal="journal/log of $type" ;;
    tmpfs|ramfs) journal="no journal, in memory (a sync costs nothing)" ;;
    *) journal="journal unknown" ;;
  esac
  echo "file system written to: $type, $journal, on $source ($options)"
}

notes=()
link_pid=""
echo "curl: ${curl_command[*]} ${BENCH_CURL_EXTRA:-}; curl + settle: the same, writing <name>.tmp, with bin/settle_driver"
echo "downloader: $(git -C "$here/.." log -1 --format='%h %s' 2>/dev/null || echo 'unknown commit')${BENCH_DRIVER:+ (driver: $BENCH_DRIVER)}"
describe_file_system
echo "TLS: $(openssl s_client -connect "127.0.0.1:${port[https-plain]:-0}" -brief </dev/null 2>&1 | sed -n 's/^Protocol version: //p' | head -n 1) from nginx"

# --- table 1: emulated links ----------------------------------------------
if [ -n "$link_rows" ]; then
  printf '\nemulated links\n'
  print_header
  for row in $link_rows; do
    IFS=/ read -r l rtt row_sets row_repeat <<< "$row"
    saved_repeat=$repeat
    repeat=${row_repeat:-$repeat}
    [ "$repeat" -le "$saved_repeat" ] || repeat=$saved_repeat
    bits=$(bits_of "$l")
    for p in $protocols; do
      start_link "$l-$rtt-$p" "$l" "$rtt" "${port[$p-plain]}"
      base="$p://127.0.0.1:$link_port/"
      for s in ${row_sets//,/ }; do
        run_row "$s" "$base" "$l $rtt ms $s $p"
        print_row "$l ${rtt}ms $s $p" "$bits" "$(set_bytes "$s")"
      done
      stop_link
    done
    repeat=$saved_repeat
  done
fi

# --- table 2: loopback ----------------------------------------------------
if [ -n "$sets" ]; then
  printf '\nloopback (plain%s)\n' "$([[ " $servers " == *" limited "* ]] && echo ", and limited to $rate per connection by nginx")"
  print_header
  for s in $sets; do
    for p in $protocols; do
      for v in $servers; do
        run_row "$s" "$p://127.0.0.1:${port[$p-$v]}/" "loopback $s $p $v"
        print_row "loop $s $p $v" 0 "$(set_bytes "$s")"
      done
    done
  done
fi

# --- table 3: a slow link -------------------------------------------------
if [ -n "$slow" ]; then
  IFS=/ read -r l rtt s slow_protocols <<< "$slow"
  printf '\nslow link, the bytes handed over in packets of %s bytes (CPU seconds are the figure)\n' "$packet_bytes"
  print_header
  saved_clients=$clients
  clients=$(echo "$clients" | sed 's/settle//')
  for p in ${slow_protocols//,/ }; do
    start_link "slow-$p" "$l" "$rtt" "${port[$p-plain]}" --piece-bytes "$packet_bytes"
    run_row "$s" "$p://127.0.0.1:$link_port/" "slow $s $p"
    print_row "$l ${rtt}ms $s $p" "$(bits_of "$l")" "$(set_bytes "$s")"
    stop_link
  done
  clients=$saved_clients
fi

if [ "$rss" = 1 ] && has_client vex; then
  first_p=${protocols%% *}
  base="$first_p://127.0.0.1:${port[$first_p-plain]}/"
  run_driver small "$base"; small_rss=$rss_kb
  note_failures small "RSS 1 MiB"
  run_driver f "$base"; huge_rss=$rss_kb
  note_failures f "RSS 1 GiB"
  awk -v a="$small_rss" -v b="$huge_rss" -v p="$first_p" 'BEGIN {
    printf "\npeak RSS of the driver (%s, loopback): 1 MiB file %.1f MiB, 1 GiB file %.1f MiB, difference %.1f MiB\n",
      p, a / 1024, b / 1024, (b - a) / 1024 }'
fi

if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf '%s\n' "${notes[@]}" | sort | uniq -c | sed 's/^ *\([0-9]*\) /FAILED in \1 run(s): /'
fi
