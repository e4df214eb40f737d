#!/usr/bin/env bash
# Installs what is needed, builds Coffrel and runs its main job. Until the console exists the
# main job is the build itself plus the test programs against the loopback stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
