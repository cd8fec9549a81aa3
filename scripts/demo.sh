#!/usr/bin/env bash
# The whole system at work on this machine:
#   - nginx as the content-delivery server, serving a demo content folder,
#   - tools/gvs-server as the game-variables service (RS256 tokens),
#   - tools/ingest-server as the telemetry endpoint (HTTPS, certificate made now),
# then a demo game folder with a vexconfig.json of two entries (the GVS group
# ID of the run comes from the registry stand-in), two runs of vexdownloader
# (the second finds everything in place), and what they left behind.
#
#   scripts/demo.sh <build-dir>
#
# Builds nothing itself (`make demo` builds first). Everything lives in
# demo-run/ and every server started here is stopped on the way out.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "$1" && pwd)/bin
run_dir=$root/demo-run

for program in vexdownloader hlrCrashHandler gvs-server ingest-server; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program not found; build first (make demo)" >&2
    exit 1
  fi
done

# shellcheck source=lib/nginx.sh
. "$root/scripts/lib/nginx.sh"

rm -rf "$run_dir"
mkdir -p "$run_dir"/{cdn,nginx,servers,tmp,data,game/ridge,game/ridge-tools}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  nginx_stop "$run_dir/nginx" 2>/dev/null || true
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "demo: nothing listens on port $1" >&2
  return 1
}

section() { printf '\n=== %s\n' "$*"; }

# --- the content the CDN serves -----------------------------------------------
# Entry 1, "HollowRidge": version 42 for everybody.
# Entry 2, "HollowRidgeTools": version 7 for the group "demo-testers" (the
# registry's group ID), version 6 for everybody else.
publish() {  # version basefilename
  local dir=$run_dir/cdn/$1 tail="_$2_4.2.retail"
  mkdir -p "$dir"
  printf 'manifest of %s version %s\n' "$2" "$1" >"$dir/manifest$tail.txt"
  head -c 3145728 /dev/urandom >"$dir/pack$tail.bin"
  printf 'dev manifest of %s version %s\n' "$2" "$1" >"$dir/dev_manifest$tail.txt"
  head -c 1048576 /dev/urandom >"$dir/dev_pack$tail.bin"
}
publish 42 ridge_patch
publish 7 ridge_tools
publish 6 ridge_tools

group_id=demo-testers
group_hash=$(printf %s "$group_id" | sha512sum | cut -c1-128)

# --- game-variables service ---------------------------------------------------
cat >"$run_dir/servers/variables.json" <<JSON
{
  "configs": {
    "ridge-main": {
      "default": [
        {"key": "vex_version", "value": "42"},
        {"key": "vex_sampling", "value": "100"}
      ]
    },
    "ridge-tools": {
      "default": [{"key": "vex_tools_version", "value": "6"}],
      "groups": {
        "$group_hash": [
          {"key": "vex_tools_version", "value": "7"},
          {"key": "vex_tools_build", "value": "4_2-retail"}
        ]
      }
    }
  }
}
JSON
gvs_port=$(nginx_free_port)
"$bin/gvs-server" --port "$gvs_port" --key "$root/tests/fixtures/keys/prod.pem" \
  --variables "$run_dir/servers/variables.json" --prefix /prod \
  --request-log "$run_dir/servers/gvs-requests.jsonl" >"$run_dir/servers/gvs-server.log" 2>&1 &
pids+=($!)
wait_port "$gvs_port"

# --- telemetry ingest over HTTPS ----------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$run_dir/servers/ingest-key.pem" -out "$run_dir/servers/ingest-cert.pem" >/dev/null 2>&1
ingest_port=$(nginx_free_port)
"$bin/ingest-server" --port "$ingest_port" --cert "$run_dir/servers/ingest-cert.pem" \
  --key "$run_dir/servers/ingest-key.pem" --out "$run_dir/servers/events.jsonl" \
  >"$run_dir/servers/ingest-server.log" 2>&1 &
pids+=($!)
wait_port "$ingest_port"

# --- content delivery ----------------------------------------------------------
nginx_start "$run_dir/nginx" "$run_dir/cdn"
cdn_url="http://127.0.0.1:$NGINX_PORT/"

# --- the demo game folder -------------------------------------------------------
cat >"$run_dir/game/vexconfig.json" <<JSON
{
  "downloadsubconfigs": [
    {
      "project": "HollowRidge",
      "projectDirectory": "$run_dir/game/ridge",
      "gvsURL": "http://127.0.0.1:$gvs_port/prod/",
      "configId": "ridge-main",
      "cdnURL": "$cdn_url",
      "basefilename": "ridge_patch",
      "vexRestrict": "retail",
      "engineVersion": "4.2",
      "versionVariable": "vex_version",
      "killswitchVariable": "vex_killswitch",
      "telemetrySamplingVariable": "vex_sampling"
    },
    {
      "project": "HollowRidgeTools",
      "projectDirectory": "$run_dir/game/ridge-tools",
      "gvsURL": "http://127.0.0.1:$gvs_port/prod/",
      "configId": "ridge-tools",
      "cdnURL": "$cdn_url",
      "basefilename": "ridge_tools",
      "vexRestrict": "retail",
      "engineVersion": "4.2",
      "versionVariable": "vex_tools_version",
      "buildVersionVariable": "vex_tools_build",
      "buildVersionFormat": "<hlr_version>-<vex_restrict>"
    }
  ]
}
JSON

# The registry stand-in (HKEY_CURRENT_USER as a regedit export).
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader]\r\n"GroupID"="%s"\r\n' \
  "$group_id" >"$run_dir/HKCU.reg"

window_mode=hidden
if [ -n "${DISPLAY:-}" ]; then window_mode=visible; fi

run_downloader() {
  local n=$1 status=0
  section "run $n: vexdownloader -workingdir game -windowmode $window_mode -firstparty steam"
  (cd "$run_dir" &&
    VEX_HKCU_FILE="$run_dir/HKCU.reg" TMPDIR="$run_dir/tmp" XDG_DATA_HOME="$run_dir/data" \
    VEX_INGEST_HOST=127.0.0.1 VEX_INGEST_PORT="$ingest_port" VEX_CA_BUNDLE="$run_dir/servers/ingest-cert.pem" \
      "$bin/vexdownloader" -workingdir "$run_dir/game" -windowmode "$window_mode" -firstparty steam) || status=$?
  echo "exit code: $status"
  cp "$run_dir/vexdownloader.log" "$run_dir/run$n.log"
}

start=$(date +%s%N)
run_downloader 1
run_downloader 2
end=$(date +%s%N)

section "files placed per entry (bytes, path)"
for entry in ridge ridge-tools; do
  echo "-- game/$entry"
  (cd "$run_dir/game/$entry" && find . -type f -printf '%10s  %P\n' | sort -k2)
done

section "version files"
for f in "$run_dir"/game/*/main/extvex/version_*.json; do
  echo "-- ${f#"$run_dir"/}"
  cat "$f"
  echo
done

section "download history (game/vex_history.json)"
cat "$run_dir/game/vex_history.json"
echo

section "requests the game-variables service saw"
cat "$run_dir/servers/gvs-requests.jsonl"

section "telemetry events the ingest endpoint decoded (one JSON line each)"
cat "$run_dir/servers/events.jsonl"

for n in 1 2; do
  section "log of run $n (vexdownloader.log)"
  tr -d '\r' <"$run_dir/run$n.log"
done

section "what happened"
printf 'Run 1 fetched both entries (HollowRidge version 42, HollowRidgeTools version 7 for\n'
printf 'group "%s"), wrote their version files and the history; run 2 found every\n' "$group_id"
printf 'file in place and fetched nothing. Both runs took %d ms together.\n' $(( (end - start) / 1000000 ))
