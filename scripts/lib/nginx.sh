# Debian's nginx as a local content-delivery server, for scripts.
#
#   . scripts/lib/nginx.sh
#   nginx_start STATE_DIR ROOT [LIMIT_RATE] [CERT KEY]   # sets NGINX_PORT
#   ...  http://127.0.0.1:$NGINX_PORT/<file>  (https:// when CERT is given)
#   nginx_stop STATE_DIR
#
# nginx runs unprivileged in the foreground of a background job (daemon off,
# one process), on a free 127.0.0.1 port, with a configuration generated in
# STATE_DIR; its pid, logs and temporary folders live there too. LIMIT_RATE
# is nginx's per-connection limit_rate ("64m", or "" / "0" for none).
# NGINX_CONNECTIONS (default 1024) sets worker_connections and the listen
# backlog, for benchmarks that open thousands of connections at once.
# NGINX_SERVER_EXTRA holds more directives for the server block (such as
# "max_ranges 0;", a server that answers every Range with the whole file).

NGINX_BIN=${NGINX_BIN:-/usr/sbin/nginx}

# A port on 127.0.0.1 that nothing listens on right now.
nginx_free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( 20000 + RANDOM % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

nginx_write_config() {
  local state=$1 root=$2 port=$3 rate=$4 cert=$5 key=$6
  local connections=${NGINX_CONNECTIONS:-1024}
  local listen="listen 127.0.0.1:$port backlog=$connections;" tls="" limit=""
  if [ -n "$cert" ]; then
    listen="listen 127.0.0.1:$port ssl backlog=$connections;"
    # TLS 1.3 as content-delivery networks serve it; Debian 12 offers 1.2 alone
    # unless told.
    tls="ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.2 TLSv1.3;"
  fi
  if [ -n "$rate" ] && [ "$rate" != "0" ]; then
    limit="limit_rate $rate;"
  fi
  cat > "$state/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $state/client_body;
  proxy_temp_path $state/proxy;
  fastcgi_temp_path $state/fastcgi;
  uwsgi_temp_path $state/uwsgi;
  scgi_temp_path $state/scgi;
  sendfile on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  server {
    $listen
    $tls
    root $root;
    $limit
    ${NGINX_SERVER_EXTRA:-}
  }
}
CONF
}

nginx_start() {
  local state root rate=${3:-} cert=${4:-} key=${5:-}
  state=$(realpath "$1")
  root=$(realpath "$2")
  mkdir -p "$state"
  local attempt
  for attempt in 1 2 3; do
    NGINX_PORT=$(nginx_free_port) || return 1
    nginx_write_config "$state" "$root" "$NGINX_PORT" "$rate" "$cert" "$key"
    "$NGINX_BIN" -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" >>"$state/stdout.log" 2>&1 &
    echo $! > "$state/job.pid"
    local i
    for i in $(seq 1 200); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; then
        export NGINX_PORT
        return 0
      fi
      kill -0 "$(cat "$state/job.pid")" 2>/dev/null || break
      sleep 0.05
    done
    nginx_stop "$state"
  done
  echo "nginx did not start; see $state/error.log" >&2
  return 1
}

nginx_stop() {
  local state=$1 pid
  [ -f "$state/job.pid" ] || return 0
  pid=$(cat "$state/job.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -QUIT "$pid" 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  rm -f "$state/job.pid"
}
