#!/usr/bin/env bash
# Runs every benchmark side by side in one go and prints its figures:
#   - the file batch of vexdownloader against curl --parallel
#     --parallel-immediate --parallel-max 50 and against the same curl
#     with each file synced and renamed as the downloader does ("curl +
#     settle"), on the same nginx: over emulated links (100 Mbit/s and
#     1 Gbit/s at 40 ms, 2.5 Gbit/s at 10 ms, bench/link/), on loopback and
#     on a slow link of 1 MB/s, HTTP and HTTPS (TLS 1.3), with wall time,
#     CPU seconds, link use and peak RSS (bench/download_bench.sh);
#   - token verification (DecodeJwt on a 2 KiB claims token) with Google
#     Benchmark (bin/jwt_bench);
#   - the whole GVS batch of 50 entries against tools/gvs-server
#     (bench/gvs_batch.sh);
#   - a whole run with nothing to do (bench/idle_run.sh);
#   - the time a stop takes while telemetry waits on an endpoint that never
#     answers (bench/stop_latency.sh);
#   - a whole run that reads and cleans up a history just under 64 MiB
#     (bench/big_history.sh);
#   - the tray icon's StatusNotifierItem settling on a private session bus,
#     with and without a watcher (bin/tray_icon_bench);
#   - one 64 MiB file over a link that cuts every connection once, started
#     over and resumed (bench/flaky_link_bench.sh).
#
#   bench/run.sh [build-dir]      (make bench)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

echo "=== token verification"
"$build/bin/jwt_bench" --benchmark_min_time=0.5
echo
echo "=== GVS batch of 50 entries"
bash "$root/bench/gvs_batch.sh" "$build"
echo
echo "=== a run with nothing to do"
bash "$root/bench/idle_run.sh" "$build"
echo
echo "=== a stop while telemetry waits"
bash "$root/bench/stop_latency.sh" "$build"
echo
echo "=== a history just under 64 MiB"
bash "$root/bench/big_history.sh" "$build"
echo
echo "=== tray icon on the session bus"
"$build/bin/tray_icon_bench" --benchmark_min_time=0.5
echo
echo "=== file batch against curl"
bash "$root/bench/download_bench.sh" "$build"
echo
echo "=== a link that breaks"
bash "$root/bench/flaky_link_bench.sh" "$build"
