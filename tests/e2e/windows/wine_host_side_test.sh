#!/bin/bash
# Whole runs of vexdownloader.exe under Wine that only the Linux side can
# set up or see:
#
#   wine_host_side_test.sh <case> <servers state dir> <Wine runner> <Wine prefix> <vexdownloader.exe>
#
# planted-links  Unix symbolic links where the program deletes files (a stale
#                temporary, a recorded orphan), which Wine shows as plain
#                files: the files they point to keep their bytes.
# short-runs     many very short runs (VEX_WINE_SHORT_RUNS, 100 by default, in
#                VEX_WINE_SHORT_RUN_ROWS rows side by side, 4): each exits
#                with 0 as seen from the host, and no hlrCrashHandler.exe of
#                theirs is left.
set -euo pipefail
case_name=$1
state=$2
wine_runner=$3
wine_prefix=$4
windows_program=$5

# shellcheck source=host_side.sh
. "$(dirname "$0")/host_side.sh"
work=$(mktemp -d "$state/host-side.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=$(basename "$work")
mkdir -p "$work/tmp" "$work/games/alpha"

# One run in $work; its status as the host sees it (137: SIGKILL).
run() {
  local status=0
  (cd "$work" && env -u VEX_INGEST_HOST TEMP="$(windows_path "$work/tmp")" TMP="$(windows_path "$work/tmp")" \
    timeout 120 sh "$wine_runner" "$wine_prefix" "$windows_program" \
    -workingdir "$(windows_path "$work")" -windowmode hidden) >"$work/run.out" 2>&1 || status=$?
  echo "$status"
}

config() {
  cat >"$work/vexconfig.json" <<JSON
{"downloadsubconfigs": [{"project": "alpha", "projectDirectory": "$(json_escaped "$(windows_path "$work/games/alpha")")",
 "gvsURL": "$(value gvs_url)", "configId": "$1", "cdnURL": "$(value cdn_url)$name/", "basefilename": "alphabase",
 "vexRestrict": "pc", "engineVersion": "2.1", "versionVariable": "vexVersion"}]}
JSON
}

publish() {
  local version=$1 f ext
  mkdir -p "$state/cdn/$name/$version"
  for f in manifest pack dev_manifest dev_pack; do
    ext=bin
    case $f in *manifest) ext=txt ;; esac
    printf 'content of %s %s\n' "$f" "$version" >"$state/cdn/$name/$version/${f}_alphabase_2.1.pc.$ext"
  done
}

case $case_name in
  planted-links)
    extvex=$work/games/alpha/main/extvex
    printf 'precious bytes\n' >"$work/victim-tmp"
    printf 'more precious bytes\n' >"$work/victim-orphan"
    publish 7
    publish 12
    # A link planted at a temporary of version 7, the one the service gives
    # for "winfirst".
    mkdir -p "$extvex/7"
    ln -s "$work/victim-tmp" "$extvex/7/pack_alphabase_2.1.pc.bin.tmp"
    config winfirst
    status=$(run)
    [ "$status" -eq 0 ] || fail "the run ended with $status: $(cat "$work/run.out")"
    [ "$(cat "$work/victim-tmp")" = "precious bytes" ] || fail "the stale temporary's link target lost its bytes"
    # Wine cannot remove the link alone: it stays, and its group fails.
    [ -L "$extvex/7/pack_alphabase_2.1.pc.bin.tmp" ] || fail "the planted link is gone"
    [ ! -e "$extvex/7/manifest_alphabase_2.1.pc.txt" ] || fail "the failed group's manifest stayed"
    for f in dev_manifest_alphabase_2.1.pc.txt dev_pack_alphabase_2.1.pc.bin; do
      [ -f "$extvex/7/$f" ] || fail "$f of the other group is missing; log:
$(cat "$work/vexdownloader.log")"
    done
    grep -q 'Failed to open file for writing: .*pack_alphabase_2.1.pc.bin.tmp (Error: 5' "$work/vexdownloader.log" \
      || fail "the refused temporary is not logged:
$(cat "$work/vexdownloader.log")"

    # A recorded file of version 7 replaced by a link; version 12 makes it
    # an orphan, which the clean-up deletes.
    rm -f "$extvex/7/pack_alphabase_2.1.pc.bin.tmp"
    rm -f "$extvex/7/dev_manifest_alphabase_2.1.pc.txt"
    ln -s "$work/victim-orphan" "$extvex/7/dev_manifest_alphabase_2.1.pc.txt"
    grep -q 'dev_manifest_alphabase_2.1.pc.txt' "$work/vex_history.json" || fail "the manifest was never recorded"
    config winlinux
    status=$(run)
    [ "$status" -eq 0 ] || fail "the second run ended with $status: $(cat "$work/run.out")"
    [ "$(cat "$work/victim-orphan")" = "more precious bytes" ] || fail "the orphan link's target lost its bytes"
    grep -q 'Failed to delete file: .*dev_manifest_alphabase_2.1.pc.txt (Error: 5)' "$work/vexdownloader.log" \
      || fail "the orphan link that stays is not logged:
$(cat "$work/vexdownloader.log")"
    [ -f "$extvex/12/pack_alphabase_2.1.pc.bin" ] || fail "version 12 was not installed; log:
$(cat "$work/vexdownloader.log")"
    echo "no file lost through a link"
    ;;
  short-runs)
    # In a few rows side by side: a loaded machine is where a run's exit
    # meets its monitor thread inside CreateProcessW.
    runs=${VEX_WINE_SHORT_RUNS:-100}
    rows=${VEX_WINE_SHORT_RUN_ROWS:-4}
    start=$(date +%s%N)
    for row in $(seq 1 "$rows"); do
      (
        work=$work/row$row
        mkdir -p "$work/tmp" "$work/games/alpha/main/extvex/3"
        printf '{"downloadsubconfigs": []}' >"$work/vexconfig.json"
        recorded=
        for i in 1 2 3; do
          printf 'file %s\n' "$i" >"$work/games/alpha/main/extvex/3/f$i"
          recorded="$recorded${recorded:+,}\"$(json_escaped "$(windows_path "$work/games/alpha/main/extvex/3/f$i")")\""
        done
        printf '[%s]' "$recorded" >"$work/vex_history.json"
        for i in $(seq "$row" "$rows" "$runs"); do
          status=$(run)
          [ "$status" -eq 0 ] || fail "run $i of $runs ended with $status as seen from the host: $(cat "$work/run.out")"
        done
      ) &
    done
    failed=0
    for row in $(seq 1 "$rows"); do wait -n || failed=1; done
    [ "$failed" -eq 0 ] || fail "a run did not end with status 0"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    # A handler whose client has gone ends within its poll; the ones of these
    # runs name this test's folder on their command line.
    marker="--folder_temp $(windows_path "$work")"
    left=0
    for _ in $(seq 1 100); do
      left=$(ps -eo args= | grep -F -- "$marker" | grep -c -F 'hlrCrashHandler.exe' || true)
      [ "$left" -eq 0 ] && break
      sleep 0.1
    done
    [ "$left" -eq 0 ] || fail "$left hlrCrashHandler.exe left after $runs runs:
$(ps -eo pid,stat,args= | grep -F -- "$marker" | grep -F hlrCrashHandler.exe)"
    echo "$runs short runs in $rows rows in $took ms, each with status 0, no handler left"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
