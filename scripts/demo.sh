#!/usr/bin/env bash
# The whole system at work on this machine:
#   - nginx as the content-delivery server, serving a demo content folder,
#   - tools/gvs-server as the game-variables service (RS256 tokens),
#   - tools/ingest-server as the telemetry endpoint (HTTPS, certificate made now),
# then a demo game folder with a vexconfig.json of two entries (the GVS group
# ID of the run comes from the registry stand-in) and three runs of
# vexdownloader: the first fetches both entries, the second finds everything
# in place, the third adds an entry whose game-variables service signs with
# a key the program does not trust. What they did is read back from the
# files, the history, the servers' records and the logs.
#
#   scripts/demo.sh <dir with bin/>
#
# Builds nothing itself (`make demo` builds first). Everything lives in
# $DEMO_RUN_DIR (default demo-run/) and every server started here is stopped
# on the way out. With DEMO_AS_USER set (root only) the downloader runs as
# that user, its home and the game folder given to it.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "$1" && pwd)/bin
run_dir=${DEMO_RUN_DIR:-$root/demo-run}
as_user=${DEMO_AS_USER:-}

for program in vexdownloader hlrCrashHandler gvs-server ingest-server; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program not found; build first (make demo)" >&2
    exit 1
  fi
done

# shellcheck source=lib/nginx.sh
. "$root/scripts/lib/nginx.sh"

rm -rf "$run_dir"
mkdir -p "$run_dir"/{cdn,nginx,servers,game/ridge,game/ridge-tools,game/ridge-event}
# The user's side: the folder the launcher starts the program in (the log
# lands there), its temporary, data, cache and configuration folders.
home=$run_dir/home
mkdir -p "$home"/{tmp,data,cache,config}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  nginx_stop "$run_dir/nginx" 2>/dev/null || true
}
trap cleanup EXIT

# start_server VAR LOG PROGRAM ARGS...: starts PROGRAM with "--port <free
# port>" and ARGS, waits until the port answers and sets VAR to it. A port
# taken in the meantime by someone else is retried with another one.
start_server() {
  local var=$1 log=$2 port pid attempt
  shift 2
  for attempt in 1 2 3; do
    port=$(nginx_free_port)
    "$@" --port "$port" >>"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        pids+=("$pid")
        printf -v "$var" '%s' "$port"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "demo: $1 did not start; see $log" >&2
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
publish 3 ridge_event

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
start_server gvs_port "$run_dir/servers/gvs-server.log" \
  "$bin/gvs-server" --key "$root/tests/fixtures/keys/prod.pem" \
  --variables "$run_dir/servers/variables.json" --prefix /prod \
  --request-log "$run_dir/servers/gvs-requests.jsonl"

# A second game-variables service for the third run's new entry: it signs
# with a key made just now, which no build of the program pins.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$run_dir/servers/untrusted.pem" 2>/dev/null
cat >"$run_dir/servers/event-variables.json" <<'JSON'
{"configs": {"ridge-event": {"default": [{"key": "vex_event_version", "value": "3"}]}}}
JSON
start_server untrusted_port "$run_dir/servers/gvs-untrusted.log" \
  "$bin/gvs-server" --key "$run_dir/servers/untrusted.pem" \
  --variables "$run_dir/servers/event-variables.json" --prefix /prod \
  --request-log "$run_dir/servers/gvs-untrusted-requests.jsonl"

# --- telemetry ingest over HTTPS ----------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$run_dir/servers/ingest-key.pem" -out "$run_dir/servers/ingest-cert.pem" >/dev/null 2>&1
start_server ingest_port "$run_dir/servers/ingest-server.log" \
  "$bin/ingest-server" --cert "$run_dir/servers/ingest-cert.pem" \
  --key "$run_dir/servers/ingest-key.pem" --out "$run_dir/servers/events.jsonl"

# --- content delivery ----------------------------------------------------------
nginx_start "$run_dir/nginx" "$run_dir/cdn"
cdn_url="http://127.0.0.1:$NGINX_PORT/"

# --- the demo game folder -------------------------------------------------------
entry() {  # project folder configId basefilename gvsPort versionVariable [extra members]
  cat <<JSON
    {
      "project": "$1",
      "projectDirectory": "$run_dir/game/$2",
      "gvsURL": "http://127.0.0.1:$5/prod/",
      "configId": "$3",
      "cdnURL": "$cdn_url",
      "basefilename": "$4",
      "vexRestrict": "retail",
      "engineVersion": "4.2",
      "versionVariable": "$6"${7:-}
    }
JSON
}
write_config() {  # with_event_entry
  {
    echo '{'
    echo '  "downloadsubconfigs": ['
    entry HollowRidge ridge ridge-main ridge_patch "$gvs_port" vex_version \
      ',
      "killswitchVariable": "vex_killswitch",
      "telemetrySamplingVariable": "vex_sampling"'
    echo '    ,'
    entry HollowRidgeTools ridge-tools ridge-tools ridge_tools "$gvs_port" vex_tools_version \
      ',
      "buildVersionVariable": "vex_tools_build",
      "buildVersionFormat": "<hlr_version>-<vex_restrict>"'
    if [ "$1" = yes ]; then
      echo '    ,'
      entry HollowRidgeEvent ridge-event ridge-event ridge_event "$untrusted_port" vex_event_version
    fi
    echo '  ]'
    echo '}'
  } >"$run_dir/game/vexconfig.json"
}
write_config no

# The registry stand-in (HKEY_CURRENT_USER as a regedit export).
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader]\r\n"GroupID"="%s"\r\n' \
  "$group_id" >"$run_dir/HKCU.reg"

window_mode=hidden
if [ -n "${DISPLAY:-}" ]; then window_mode=visible; fi

as_user_prefix=()
if [ -n "$as_user" ]; then
  chown -R "$as_user:$(id -gn "$as_user")" "$home" "$run_dir/game"
  as_user_prefix=(setpriv --reuid="$as_user" --regid="$(id -gn "$as_user")" --clear-groups)
fi

# Files under the project folders with their size and change time, to tell
# what a run placed.
snapshot() {
  (cd "$run_dir/game" && find ridge ridge-tools ridge-event -type f -printf '%p %s %C@ %i\n' | sort)
}
lines_of() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

declare -A exit_code placed placed_bytes events gvs_requests event_marks
run_downloader() {
  local n=$1 status=0 before after event_mark gvs_mark
  section "run $n: vexdownloader -workingdir game -windowmode $window_mode -firstparty steam${as_user:+ (as $as_user)}"
  before=$(snapshot)
  event_mark=$(lines_of "$run_dir/servers/events.jsonl")
  event_marks[$n]=$event_mark
  gvs_mark=$(( $(lines_of "$run_dir/servers/gvs-requests.jsonl") + $(lines_of "$run_dir/servers/gvs-untrusted-requests.jsonl") ))
  (cd "$home" &&
    env HOME="$home" VEX_HKCU_FILE="$run_dir/HKCU.reg" TMPDIR="$home/tmp" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      VEX_INGEST_HOST=127.0.0.1 VEX_INGEST_PORT="$ingest_port" VEX_CA_BUNDLE="$run_dir/servers/ingest-cert.pem" \
      "${as_user_prefix[@]}" "$bin/vexdownloader" -workingdir "$run_dir/game" -windowmode "$window_mode" \
      -firstparty steam) || status=$?
  echo "exit code: $status"
  cp "$home/vexdownloader.log" "$run_dir/run$n.log"
  after=$(snapshot)
  exit_code[$n]=$status
  # New or rewritten downloads (the files below main/extvex/<version>/).
  local changed
  changed=$(comm -13 <(echo "$before") <(echo "$after") | grep -E '^[^ ]+/main/extvex/[^/ ]+/' || true)
  placed[$n]=$(printf '%s' "$changed" | grep -c . || true)
  placed_bytes[$n]=$(printf '%s\n' "$changed" | awk '{s += $2} END {print s + 0}')
  events[$n]=$(tail -n +"$((event_mark + 1))" "$run_dir/servers/events.jsonl" 2>/dev/null |
    sed -n 's/.*"message_name": *"mote_event_vex_downloader_\([a-z_]*\)".*/\1/p' | paste -sd, - || true)
  gvs_requests[$n]=$(( $(lines_of "$run_dir/servers/gvs-requests.jsonl") + $(lines_of "$run_dir/servers/gvs-untrusted-requests.jsonl") - gvs_mark ))
}

start=$(date +%s%N)
run_downloader 1
run_downloader 2
write_config yes
run_downloader 3
end=$(date +%s%N)

section "files placed per entry (bytes, path)"
for entry in ridge ridge-tools ridge-event; do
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

section "requests the game-variables services saw"
cat "$run_dir/servers/gvs-requests.jsonl"
cat "$run_dir/servers/gvs-untrusted-requests.jsonl" 2>/dev/null || true

# One row per event and entry, from the fields the ingest endpoint decoded
# (servers/events.jsonl keeps them all).
telemetry_rows() {  # run: the events of that run
  local n=$1 from=${event_marks[$1]} to
  to=${event_marks[$((n + 1))]:-$(lines_of "$run_dir/servers/events.jsonl")}
  sed -n "$((from + 1)),${to}p" "$run_dir/servers/events.jsonl" | jq -r --arg run "$n" '
    (.message_name | sub("^mote_event_vex_downloader_"; "")) as $event
    | .event as $e
    | [$run, $event, $e.client.user_session_id] as $head
    | if $event == "shutdown" then
        $head + ["-", "\($e.total_ms) ms, \($e.total_sleep_ms) ms asleep, \(($e.error_url // []) | length) failed request(s)"]
      elif $event == "config_error" then
        $head + [$e.filepath, "\($e.error_type // "IOError"): \($e.error_message)"]
      else
        range(0; $e.entry_project_name | length) as $i
        | $head + [$e.entry_project_name[$i],
            if $event == "download_start" then
              "version \($e.entry_vex_version[$i] // 0), \($e.entry_file_count[$i] // 0) file(s)"
            else
              "\($e.entry_file_count[$i] // 0) file(s), \($e.entry_skipped_file_count[$i] // 0) in place, \($e.entry_failed_file_count[$i] // 0) failed, \($e.entry_download_bytes[$i] // 0) bytes"
            end]
      end
    | @tsv'
}
section "telemetry events the ingest endpoint decoded (servers/events.jsonl)"
{
  printf 'run\tevent\tsession\tentry\tstatus\n'
  for n in 1 2 3; do telemetry_rows "$n"; done
} | awk 'BEGIN { FS = "\t" }
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) }; if (NF > cols) cols = NF }
  END { for (r = 1; r <= NR; r++) { line = ""
          for (i = 1; i < cols; i++) line = line sprintf("%-" w[i] "s  ", cell[r, i])
          print line cell[r, cols] } }'

for n in 1 2 3; do
  section "log of run $n (vexdownloader.log)"
  tr -d '\r' <"$run_dir/run$n.log"
done

# --- what happened, read back from what the runs left ---------------------------
section "what happened"
history_paths=$(grep -o '"[^"]*"' "$run_dir/game/vex_history.json" | wc -l)
for n in 1 2 3; do
  printf 'run %d: exit code %s; %s download(s) placed (%s bytes); %s game-variables request(s); events: %s\n' \
    "$n" "${exit_code[$n]}" "${placed[$n]}" "${placed_bytes[$n]}" "${gvs_requests[$n]}" "${events[$n]:-none}"
  summary=$(tr -d '\r' <"$run_dir/run$n.log" | sed -n 's/.*\]: Run summary: /Run summary: /p')
  printf '  its log says: %s\n' "${summary:-(no summary line)}"
done
for entry in ridge ridge-tools ridge-event; do
  count=$(find "$run_dir/game/$entry" -type f -path '*/main/extvex/*/*' | wc -l)
  version_file=$(find "$run_dir/game/$entry" -name 'version_*.json' | head -n 1)
  version=none
  if [ -n "$version_file" ]; then
    version=$(sed -n 's/.*"version": *\([0-9-]*\).*/\1/p' "$version_file")
  fi
  printf 'game/%s: %s downloaded file(s) in place, version file: %s\n' "$entry" "$count" "$version"
done
echo "history: $history_paths path(s) in game/vex_history.json"
untrusted_paths=$(sed -n 's/.*"path": *"\([^"]*\)".*/\1/p' "$run_dir/servers/gvs-untrusted-requests.jsonl" 2>/dev/null |
  paste -sd, - || true)
echo "run 3: the service with the untrusted key answered ${untrusted_paths:-nothing}; the errors of the run's log:"
errors=$(tr -d '\r' <"$run_dir/run3.log" | grep -F '[  ERROR]' || true)
printf '  %s\n' "${errors:-(none)}"
printf 'The three runs took %d ms together.\n' $(( (end - start) / 1000000 ))
