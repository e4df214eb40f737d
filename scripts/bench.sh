#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its figures next to a baseline
# measured in the same run. The tests are built too: benchmarks link their support libraries.
#
#   scripts/bench.sh --memory   only the memory benchmark (bench/app/memory_bench.py): the console
#                               of the run command's check mode (build folder "build-check",
#                               RelWithDebInfo with its test driver) signed in and out on a virtual
#                               display, against a minimal web-view window
#   scripts/bench.sh --sync [--base REF] [--syncs N]
#                               only the synchronisation benchmark (bench/app/sync_bench.py): the
#                               GUI thread's longest stall around each data synchronisation of
#                               the check-mode console with 1 000 domains and 10 000 messages, on
#                               the start page, the message centre and a domain page, for ones
#                               that change nothing and ones that bring 100 new messages (N of
#                               each, default 20), timed by a heartbeat preloaded into the console
#                               (bench/app/SyncHeartbeat.cpp); next to the same figures of the
#                               console of commit REF (default 4d97471, before the synchronisation
#                               was made cheaper), checked out as a git worktree in
#                               "build-sync-base" and built in "build-sync-base/build" with the
#                               same options. COFFREL_BENCH_JOBS sets the build jobs (default: all)
#   scripts/bench.sh --signin [--base REF] [--cycles N]
#                               only the sign-in benchmark (bench/app/signin_bench.py): the GUI
#                               thread's stalls (the synchronisation benchmark's heartbeat) and
#                               the time to a full sidebar of the check-mode console while the
#                               demo user of the larger seed (1 000 domains, 12 000 messages of
#                               which 1 000 unread) signs in on a new state folder and then signs
#                               out and in N times (default 3), each from the press of "Sign in"
#                               to the full sidebar and the sign-in's first synchronisation; next
#                               to the same figures of the console of commit REF (default f764e0c,
#                               before the sign-in was made to yield), checked out as a git
#                               worktree in "build-signin-base" and built in
#                               "build-signin-base/build" with the same options
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${COFFREL_BENCH_JOBS:-$(nproc)}
stun=()
for i in 1 2 3 4 5; do stun+=("-DVESTA_TRANSFER_STUN_HOST_$i=127.0.0.1"); done
check_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFREL_TEST_DRIVER=ON "${stun[@]}")
# Runs bench/app/$2 on this tree's check-mode console next to the console of commit $3 (or of the
# REF of a leading "--base REF" among the rest, which go to the script): the base is checked out
# as a git worktree in $1, so that this tree's files stay as they are, and built in $1/build, at
# the same depth below it as build-check below this tree, so that the compiler cache serves the
# files the two trees share. $4 is the work folder below build-check.
against_base() {
  local tree=$1 script=$2 base=$3 work=$4
  shift 4
  if [[ ${1:-} == --base ]]; then
    base=$2
    shift 2
  fi
  local base_commit
  base_commit=$(git rev-parse --verify "$base^{commit}")
  if [[ ! -e $tree/.git ]]; then
    git worktree add --detach "$tree" "$base_commit"
  fi
  git -C "$tree" checkout --quiet --detach "$base_commit"
  cmake -S "$tree" -B "$tree/build" "${check_options[@]}"
  cmake --build "$tree/build" -j "$jobs" --target Coffrel
  cmake -S . -B build-check "${check_options[@]}"
  cmake --build build-check -j "$jobs" --target Coffrel coffrel_sync_heartbeat
  exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B "bench/app/$script" \
    --program build-check/bin/Coffrel --heartbeat build-check/lib/coffrel_sync_heartbeat.so \
    --base-program "$tree/build/bin/Coffrel" \
    --base-label "$(git log -1 --format='%h %s' "$base_commit" | cut -c1-60)" \
    --work "build-check/$work" "$@"
}
if [[ ${1:-} == --sync ]]; then
  against_base build-sync-base sync_bench.py 4d97471 sync-bench "${@:2}"
fi
if [[ ${1:-} == --signin ]]; then
  against_base build-signin-base signin_bench.py f764e0c signin-bench "${@:2}"
fi
if [[ ${1:-} == --memory ]]; then
  cmake -S . -B build-check "${check_options[@]}"
  cmake --build build-check -j "$jobs" --target Coffrel startup_baseline_window
  exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B bench/app/memory_bench.py \
    --program build-check/bin/Coffrel --baseline build-check/bin/startup_baseline_window \
    --work build-check/memory-bench "${@:2}"
fi
# The transfer library's built-in STUN servers on loopback: the bridge benchmark leaves the ICE
# list to the library and sends nothing off this machine.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release "${stun[@]}"
cmake --build build-bench -j "$jobs"
for b in build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
