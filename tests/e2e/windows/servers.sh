#!/bin/bash
# The servers of the Windows whole-process tests, run from the Linux side
# (a Windows process under Wine can neither wait for nor end a Linux one):
#
#   servers.sh start <state dir> <Linux build bin dir> <source dir>
#   servers.sh stop <state dir>
#
# start: nginx serving <state>/cdn and gvs-server answering below /prod with
# the variables of variables.json beside this script, each on a free
# 127.0.0.1 port; then <state>/servers.txt tells the tests where they are:
#   cdn_url=http://127.0.0.1:<port>/
#   cdn_root=<the served folder, as a Windows path>
#   gvs_url=http://127.0.0.1:<port>/prod/
#   gvs_log=<the service's request log, as a Windows path>
# Three more nginx serve the same folder:
#   slow_cdn_url=http://127.0.0.1:<port>/        512 KiB/s per connection
#   tls_cdn_url=https://localhost:<port>/        certificate of the test CA
#   rogue_tls_cdn_url=https://localhost:<port>/  certificate of a CA nobody trusts
#   test_ca_bundle=<the test CA's certificate, as a Linux path>
# A server that does not start fails the setup with its log.
set -euo pipefail
action=$1
state=$2

windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

stop_all() {
  local here
  here=$(cd "$(dirname "$0")/../../.." && pwd)
  # shellcheck source=../../../scripts/lib/nginx.sh
  . "$here/scripts/lib/nginx.sh"
  local one
  for one in nginx slow-nginx tls-nginx rogue-nginx; do nginx_stop "$state/$one" & done
  wait
  if [ -f "$state/gvs.pid" ]; then
    kill "$(cat "$state/gvs.pid")" 2>/dev/null || true
    rm -f "$state/gvs.pid"
  fi
}

case $action in
  start)
    bin=$3
    src=$4
    # shellcheck source=../../../scripts/lib/nginx.sh
    . "$src/scripts/lib/nginx.sh"
    stop_all 2>/dev/null || true
    rm -rf "$state"
    mkdir -p "$state/cdn" "$state/nginx"
    state=$(realpath "$state")
    # A CA and a server certificate for localhost: "test" is the one the
    # tests trust, "rogue" one nobody does.
    for ca in test rogue; do
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Hollow Ridge $ca CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$state/$ca-ca.key" -out "$state/$ca-ca.crt" 2>/dev/null
      openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
        -keyout "$state/$ca-server.key" -out "$state/$ca-server.csr" 2>/dev/null
      printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
        >"$state/$ca-server.ext"
      openssl x509 -req -in "$state/$ca-server.csr" -CA "$state/$ca-ca.crt" -CAkey "$state/$ca-ca.key" \
        -CAcreateserial -days 2 -extfile "$state/$ca-server.ext" -out "$state/$ca-server.crt" 2>/dev/null
    done
    start_nginx() {
      if ! nginx_start "$state/$1" "$state/cdn" "${@:2}" </dev/null; then
        cat "$state/$1/error.log" >&2 || true
        exit 1
      fi
    }
    start_nginx nginx
    cdn_port=$NGINX_PORT
    start_nginx slow-nginx 512k
    slow_port=$NGINX_PORT
    start_nginx tls-nginx "" "$state/test-server.crt" "$state/test-server.key"
    tls_port=$NGINX_PORT
    start_nginx rogue-nginx "" "$state/rogue-server.crt" "$state/rogue-server.key"
    rogue_port=$NGINX_PORT
    # A free port can be taken by another program before gvs-server binds
    # it: try a few.
    started=0
    for _ in 1 2 3; do
      gvs_port=$(nginx_free_port)
      setsid "$bin/gvs-server" --port "$gvs_port" --bind 127.0.0.1 \
        --key "$src/tests/fixtures/keys/prod.pem" \
        --variables "$src/tests/e2e/windows/variables.json" --prefix /prod \
        --request-log "$state/gvs-requests.jsonl" </dev/null >"$state/gvs.log" 2>&1 &
      echo $! >"$state/gvs.pid"
      for _ in $(seq 1 200); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$gvs_port") 2>/dev/null; then
          started=1
          break
        fi
        kill -0 "$(cat "$state/gvs.pid")" 2>/dev/null || break
        sleep 0.05
      done
      [ "$started" -eq 1 ] && break
      kill "$(cat "$state/gvs.pid")" 2>/dev/null || true
    done
    if [ "$started" -ne 1 ]; then
      echo "gvs-server did not start; its log:" >&2
      cat "$state/gvs.log" >&2
      exit 1
    fi
    {
      echo "cdn_url=http://127.0.0.1:$cdn_port/"
      echo "slow_cdn_url=http://127.0.0.1:$slow_port/"
      echo "tls_cdn_url=https://localhost:$tls_port/"
      echo "rogue_tls_cdn_url=https://localhost:$rogue_port/"
      echo "test_ca_bundle=$state/test-ca.crt"
      echo "cdn_root=$(windows_path "$state/cdn")"
      echo "gvs_url=http://127.0.0.1:$gvs_port/prod/"
      echo "gvs_log=$(windows_path "$state/gvs-requests.jsonl")"
    } >"$state/servers.txt"
    ;;
  stop)
    [ -d "$state" ] && stop_all
    ;;
  *)
    echo "usage: servers.sh start|stop <state dir> ..." >&2
    exit 2
    ;;
esac
