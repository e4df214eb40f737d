#!/usr/bin/env bash
# Installs what is needed, checks the include order, builds with AddressSanitizer and UBSan and
# with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Includes point only down the layers of the README's layout table.
/usr/bin/python3 scripts/check-includes.py
jobs=$(nproc)
# The transfer library's five built-in STUN servers point at loopback, where nothing answers:
# tests that leave the ICE list to the library (the console's transfer bridge) send nothing off
# this machine.
stun_on_loopback=()
for i in 1 2 3 4 5; do stun_on_loopback+=("-DVESTA_TRANSFER_STUN_HOST_$i=127.0.0.1"); done
# The console carries the test driver here (COFFREL_TEST_DRIVER), for the runs that drive it as
# a person would; the build of scripts/run.sh has none.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCOFFREL_SANITIZE=ON -DCOFFREL_WERROR=ON \
  -DCOFFREL_TEST_DRIVER=ON "${stun_on_loopback[@]}"
# The page gallery's shots (one folder per language, each with index.html) and the run command's
# check-mode screenshots (one folder per run), for CI to keep as artefacts; printed also when a
# test fails.
print_shots() {
  echo "Gallery shots: $PWD/build-test/gallery"
  echo "Check mode shots: $PWD/build-test/check-shots"
}
trap print_shots EXIT
cmake --build build-test -j "$jobs"
# Among these tests, those labelled "optimised" run optimised copies of a few test programs
# (COFFREL_OPTIMISED_COPIES, on in a debug build): what only the optimiser shows fails here.
# The transfer tests run real WebRTC sessions over GStreamer's webrtcbin. Its SCTP element
# (GStreamer 1.22) can crash while a peer resets a stream during teardown; it is rare and
# not in our code, so those tests get one more try. Everything else must pass first time.
# Many tests spend part of their time waiting (for a stand-in, a timer, a child process or a
# display): one and a half tests per core keep the cores busy.
test_jobs=$(( (jobs * 3 + 1) / 2 ))
# A failed test's output scrolls away among hundreds of others: the failed ones run once more,
# alone, so that their output ends the log (and shows whether they fail again), and the command
# still fails.
ctest --test-dir build-test --output-on-failure --timeout 600 -j "$test_jobs" -LE vesta_transfer ||
  {
    status=$?
    echo "test.sh: tests failed; each failed one once more, for its output:"
    ctest --test-dir build-test --output-on-failure --timeout 600 --rerun-failed || true
    exit "$status"
  }
ctest --test-dir build-test --output-on-failure --timeout 600 -j "$test_jobs" -L vesta_transfer \
  --repeat until-pass:2
# Fuzz targets of the data-file libraries and of the console's file readers: a clang configure
# of their own that builds nothing else (libFuzzer with AddressSanitizer and UBSan); each fuzzer
# runs over a bounded number of inputs as a test (COFFREL_FUZZ_RUNS).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOFFREL_FUZZ=ON
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
