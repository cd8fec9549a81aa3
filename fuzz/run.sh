#!/usr/bin/env bash
# Builds every fuzz/<target>_fuzz.cc with clang's libFuzzer, ASan and UBSan
# in a build folder of its own and runs each target on its corpus.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD_DIR build folder (default build-fuzz in the source tree)
#   JOBS           parallel compile jobs (default: number of processors)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ is required" >&2
  exit 1
fi

targets=()
for source in "$root"/fuzz/*_fuzz.cc; do
  name=$(basename "$source" _fuzz.cc)
  targets+=("$name")
done

cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DVEX_SANITIZE=ON -DVEX_LIBFUZZER=ON -DVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_libfuzzer}"

status=0
for name in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$name"
  # New inputs go to a scratch folder; the seed corpus stays as committed.
  scratch="$build/fuzz-corpus/$name"
  mkdir -p "$scratch" "$seeds"
  echo "== $name: ${seconds}s"
  if ! "$build/bin/${name}_libfuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/${name}-" "$scratch" "$seeds"; then
    echo "== $name: FAILED (artifacts in $build)" >&2
    status=1
  fi
done
exit $status
