#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its figures next to a baseline
# measured in the same run. The tests are built too: benchmarks link their support libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
