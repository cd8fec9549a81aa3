#!/bin/bash
# The host-command service of the Windows tests under Wine: runs programs of
# the Linux host for them (see host_command.h).
#
#   host_command_service.sh start SPOOL   starts the service, returns once it listens
#   host_command_service.sh stop SPOOL    ends it and every program it started
#
# A request is a file SPOOL/<id>.req of NUL-separated fields: the mode
# ("run", "start" or "stop"), the working folder, then for "run" the
# program and its arguments, for "start" the log file, the program and its
# arguments, for "stop" the id of a started request. The answer is
# SPOOL/<id>.out (the output of a run) and SPOOL/<id>.rc (its exit code).
# The service ends by itself after two hours.
set -u
mode=${1:?start or stop}
spool=${2:?spool folder}
lifetime=7200

handle() {
  local id=$1 file=$2
  local -a fields
  mapfile -d '' fields <"$file"
  rm -f "$file"
  local kind=${fields[0]:-} cwd=${fields[1]:-/}
  local rc=0
  case $kind in
    run)
      (cd "$cwd" && exec timeout 300 "${fields[@]:2}") >"$spool/$id.out" 2>&1 </dev/null
      rc=$?
      ;;
    start)
      local log=${fields[2]}
      (cd "$cwd" && exec setsid "${fields[@]:3}") >>"$log" 2>&1 </dev/null &
      echo $! >"$spool/$id.pid"
      echo $! >>"$spool/started"
      : >"$spool/$id.out"
      ;;
    stop)
      local target=${fields[2]} pid
      pid=$(cat "$spool/$target.pid" 2>/dev/null)
      # A started program leads a process group of its own (setsid).
      if [ -n "$pid" ]; then
        kill -TERM -- "-$pid" 2>/dev/null
        for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL -- "-$pid" 2>/dev/null
      fi
      : >"$spool/$id.out"
      ;;
    *)
      echo "host-command service: unknown request '$kind'" >"$spool/$id.out"
      rc=2
      ;;
  esac
  echo "$rc" >"$spool/$id.rc.tmp"
  mv "$spool/$id.rc.tmp" "$spool/$id.rc"
}

serve() {
  local end=$((SECONDS + lifetime))
  : >"$spool/ready"
  while [ ! -e "$spool/stop" ] && [ $SECONDS -lt $end ]; do
    local found=0
    for request in "$spool"/*.req; do
      [ -e "$request" ] || continue
      found=1
      local id
      id=$(basename "$request" .req)
      mv "$request" "$spool/$id.taken" 2>/dev/null || continue
      handle "$id" "$spool/$id.taken" &
    done
    [ $found -eq 1 ] || sleep 0.02
  done
  wait
}

case $mode in
  start)
    rm -rf "$spool"
    mkdir -p "$spool"
    setsid bash "$0" serve "$spool" </dev/null >"$spool/service.log" 2>&1 &
    echo $! >"$spool/service.pid"
    for _ in $(seq 200); do
      [ -e "$spool/ready" ] && exit 0
      sleep 0.05
    done
    echo "host-command service did not start; its log:" >&2
    cat "$spool/service.log" >&2
    exit 1
    ;;
  serve)
    serve
    ;;
  stop)
    [ -d "$spool" ] || exit 0
    : >"$spool/stop"
    pid=$(cat "$spool/service.pid" 2>/dev/null)
    for _ in $(seq 100); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    if [ -f "$spool/started" ]; then
      while read -r started; do kill -KILL -- "-$started" 2>/dev/null; done <"$spool/started"
    fi
    exit 0
    ;;
  *)
    echo "usage: host_command_service.sh start|stop SPOOL" >&2
    exit 2
    ;;
esac
