#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its figures next to a baseline
# measured in the same run. The tests are built too: benchmarks link their support libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
# The transfer library's built-in STUN servers on loopback: the bridge benchmark leaves the ICE
# list to the library and sends nothing off this machine.
stun_on_loopback=()
for i in 1 2 3 4 5; do stun_on_loopback+=("-DVESTA_TRANSFER_STUN_HOST_$i=127.0.0.1"); done
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release "${stun_on_loopback[@]}"
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
