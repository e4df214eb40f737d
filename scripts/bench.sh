#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its figures next to a baseline
# measured in the same run. The tests are built too: benchmarks link their support libraries.
#
#   scripts/bench.sh --memory   only the memory benchmark (bench/app/memory_bench.py): the console
#                               of the run command's check mode (build folder "build-check",
#                               RelWithDebInfo with its test driver) signed in and out on a virtual
#                               display, against a minimal web-view window
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --memory ]]; then
  stun=()
  for i in 1 2 3 4 5; do stun+=("-DVESTA_TRANSFER_STUN_HOST_$i=127.0.0.1"); done
  cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFREL_TEST_DRIVER=ON \
    "${stun[@]}"
  cmake --build build-check -j "$(nproc)" --target Coffrel startup_baseline_window
  exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B bench/app/memory_bench.py \
    --program build-check/bin/Coffrel --baseline build-check/bin/startup_baseline_window \
    --work build-check/memory-bench "${@:2}"
fi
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
