#!/usr/bin/env bash
# Installs what is needed, checks the include order, builds with AddressSanitizer and UBSan and
# with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Includes point only down the layers of the README's layout table.
/usr/bin/python3 scripts/check-includes.py
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCOFFREL_SANITIZE=ON -DCOFFREL_WERROR=ON
cmake --build build-test -j "$jobs"
# The transfer tests run real WebRTC sessions over GStreamer's webrtcbin. Its SCTP element
# (GStreamer 1.22) can crash while a peer resets a stream during teardown; it is rare and
# not in our code, so those tests get one more try. Everything else must pass first time.
ctest --test-dir build-test --output-on-failure --timeout 600 -j "$jobs" -LE vesta_transfer
ctest --test-dir build-test --output-on-failure --timeout 600 -j "$jobs" -L vesta_transfer \
  --repeat until-pass:2
