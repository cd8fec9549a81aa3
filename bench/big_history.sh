#!/usr/bin/env bash
# A whole vexdownloader run that reads a download history just under the
# 64 MiB the program reads, of realistic full paths below a game folder, and
# cleans it up: the one entry gets no version (its game-variables service
# refuses the connection), so every recorded path is an orphan and the
# history is saved anew. Reports wall time, peak RSS (both from
# /usr/bin/time -v), the history's size and the log's size and line count.
#
#   bash bench/big_history.sh [build-dir] [kinds]
#
# kinds (default "vanished foreign"):
#   vanished  downloads of earlier versions that are gone from the disk
#             (each a failed delete of a missing file, dropped silently)
#   foreign   paths of other files of the game, which the program never
#             places (each dropped with a WARNING, left on disk)
#   short     the same with short paths ("/saves/123"): the most paths a
#             file of that size holds, the highest cost per byte
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
kinds=${2:-vanished foreign}
limit=$((64 << 20))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game" "$work/tmp" "$work/data" "$work/cache"

# Port 1 on loopback: nothing listens, the request fails at once.
printf '{"downloadsubconfigs": [{"project": "HollowRidge", "projectDirectory": "%s", "gvsURL": "http://127.0.0.1:1/prod/", "configId": "hlr", "cdnURL": "http://127.0.0.1:1/", "basefilename": "HollowRidge", "vexRestrict": "pc", "engineVersion": "2.1", "versionVariable": "v"}]}' \
  "$work/game" >"$work/game/vexconfig.json"

# Paths until the next one would pass the limit; the array's bytes included.
make_history() {
  awk -v kind="$1" -v limit="$limit" -v home="/home/player/.local/share/Steam/steamapps/common" 'BEGIN {
    size = 2
    printf "["
    for (i = 0; ; ++i) {
      game = home "/Hollow Ridge " (i % 7)
      if (kind == "vanished") {
        v = 1000 + int(i / 4)
        split("manifest pack dev_manifest dev_pack", stem, " ")
        ext = (i % 4 == 0 || i % 4 == 2) ? "txt" : "bin"
        path = game "/main/extvex/" v "/" stem[i % 4 + 1] "_HollowRidgebase_2.1.pc." ext
      } else if (kind == "foreign") {
        path = game "/main/content/paks/chunk" i "-WindowsNoEditor_" (i % 13) ".pak"
      } else {
        path = "/saves/" i
      }
      add = length(path) + 2 + (i > 0)
      if (size + add > limit - 1) break
      printf "%s\"%s\"", (i > 0 ? "," : ""), path
      size += add
    }
    printf "]"
  }' >"$work/game/vex_history.json"
}

for kind in $kinds; do
  make_history "$kind"
  history_bytes=$(stat -c %s "$work/game/vex_history.json")
  paths=$(tr -cd ',' <"$work/game/vex_history.json" | wc -c)
  paths=$((paths + 1))
  rm -f "$work/vexdownloader.log"
  (cd "$work" && TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    VEX_HKCU_FILE="$work/none.reg" DISPLAY= VEX_INGEST_HOST= \
    /usr/bin/time -v -o "$work/time.txt" "$bin/vexdownloader" -workingdir "$work/game" -windowmode hidden)
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  log_bytes=$(stat -c %s "$work/vexdownloader.log")
  log_lines=$(wc -l <"$work/vexdownloader.log")
  ratio=$(awk -v r="$rss" -v h="$history_bytes" 'BEGIN { printf "%.1f", r * 1024 / h }')
  printf '%-8s history %d bytes (%d paths): wall %s s, peak RSS %d KiB (%s x the file), log %d bytes in %d lines, saved history %d bytes\n' \
    "$kind" "$history_bytes" "$paths" "$wall" "$rss" "$ratio" "$log_bytes" "$log_lines" \
    "$(stat -c %s "$work/game/vex_history.json")"
done
