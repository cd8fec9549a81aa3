#!/bin/bash
# The whole GVS batch for 50 entries against the local gvs-server:
#   bash bench/gvs_batch.sh [build-dir] [entries] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
entries="${2:-50}"
rounds="${3:-20}"
bin="$(cd "$build" && pwd)/bin"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/variables.json" <<'JSON'
{"configs": {"bench": {"default": [{"key": "version", "value": "12"}, {"key": "sampling", "value": "100"}]}}}
JSON
# shellcheck source=../scripts/lib/nginx.sh
. "$here/scripts/lib/nginx.sh"
port="$(nginx_free_port)"
"$bin/gvs-server" --port "$port" --bind 127.0.0.1 --key "$here/tests/fixtures/keys/prod.pem" \
  --variables "$work/variables.json" --prefix /prod >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/prod/bench/"; then break; fi
  sleep 0.05
done
cd "$work" && "$bin/gvs_batch_driver" "http://127.0.0.1:$port/prod/" bench "$entries" "$rounds"
