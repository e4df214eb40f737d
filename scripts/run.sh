#!/usr/bin/env bash
# Installs what is needed, builds Coffrel and runs the console against the loopback stand-ins of
# tests/standins/, seeded with a demo (the README's "Demo" section).
#
#   scripts/run.sh [--tests] [--no-build] [--state DIR] [--reset] [-- demo.py options]
#   scripts/run.sh --check [--e2e] [--no-build] [--state DIR] [--loopback-only]
#
#   --tests      after the build, run the test programs (ctest) instead of the console
#   --no-build   skip the package installation and the build
#   --state DIR  the demo's state folder (default "$XDG_STATE_HOME/coffrel-demo", XDG_STATE_HOME
#                unset or relative: "~/.local/state"); kept between runs
#   --reset      remove the state folder first and start from a fresh seed
#   --check      the check mode: the console, built with its test driver (build folder
#                "build-check"), is driven as a person would drive it through two runs of the demo
#                on a virtual display of its own (tests/app/driver/check_mode.py); the state
#                folder (default <build dir>/check-state) starts afresh, the screenshots go to
#                <build dir>/check-shots. Exit status 0 when every check held.
#   --e2e        with --check: the end-to-end run instead (tests/app/driver/e2e_run.py): sign-in,
#                a new domain, an approval, two encryptions and two transfers, then once more in
#                Chinese up to the console face; screenshots in <build dir>/check-shots/e2e
#   --loopback-only  with --check: inside a network namespace of its own that has only the
#                loopback interface (unshare; as a user who is not root, with a user namespace)
#
# Environment: COFFREL_RUN_BUILD_DIR (default "build", with --check "build-check"),
# COFFREL_RUN_PROGRAM (the console program, default <build dir>/bin/Coffrel),
# COFFREL_RUN_READY_TIMEOUT (seconds to wait for the stand-ins, default 120), COFFREL_RUN_URL_LOG
# (a file: the addresses the console opens in a browser are appended to it, one JSON line each,
# by a desktop entry made the console's default "http" and "https" handler, instead of starting
# a browser).
#
# Order: the stand-ins start (tests/standins/demo.py, each on its fixed port, seeded at the first
# creation of the state folder), then the console with the "test" profile and its data, settings,
# cache and runtime folders inside the state folder, through scripts/run-console.py, which
# follows the console across its own restarts (a server switch starts the console again as a
# detached process): the stand-ins stay up while a console of the run lives. When the last one
# ends, or on Ctrl+C or SIGTERM, every process this script started is stopped: the stand-ins and
# the follower by their recorded process ids, the consoles by the follower.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

run_tests=0
build=1
check=0
e2e=0
loopback_only=0
state=""
demo_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tests) run_tests=1 ;;
    --no-build) build=0 ;;
    --state)
      [[ $# -ge 2 ]] || { echo "run.sh: --state needs a folder" >&2; exit 2; }
      state=$2
      shift ;;
    --reset) demo_args+=(--reset) ;;
    --check) check=1 ;;
    --e2e) e2e=1 ;;
    --loopback-only) loopback_only=1 ;;
    --) shift; demo_args+=("$@"); break ;;
    *) echo "run.sh: unknown option $1 (see the top of scripts/run.sh)" >&2; exit 2 ;;
  esac
  shift
done

if [[ ($loopback_only -eq 1 || $e2e -eq 1) && $check -eq 0 ]]; then
  echo "run.sh: --loopback-only and --e2e go with --check" >&2
  exit 2
fi

# The check mode's console carries the test driver, which the console a newcomer builds never
# does: it has a build folder of its own.
if [[ $check -eq 1 ]]; then
  build_dir=${COFFREL_RUN_BUILD_DIR:-build-check}
else
  build_dir=${COFFREL_RUN_BUILD_DIR:-build}
fi
jobs=$(nproc)
if [[ $build -eq 1 ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    bash scripts/install-deps.sh
  else
    sudo bash scripts/install-deps.sh
  fi
  # The transfer bridge passes no ICE servers, so the library's built-in STUN hosts would be
  # asked on every transfer: keep them on loopback, as the test and benchmark builds do.
  stun=()
  for i in 1 2 3 4 5; do stun+=("-DVESTA_TRANSFER_STUN_HOST_$i=127.0.0.1"); done
  if [[ $check -eq 1 ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFREL_TEST_DRIVER=ON \
      "${stun[@]}"
    targets=(Coffrel)
    # The end-to-end run's receiver of a sent file ("qx transfer recv").
    [[ $e2e -eq 0 ]] || targets+=(coffrel_transfer_recv)
    cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${stun[@]}"
    cmake --build "$build_dir" -j "$jobs"
  fi
fi
if [[ $run_tests -eq 1 ]]; then
  exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
fi

if [[ $check -eq 1 ]]; then
  [[ $build_dir == /* ]] || build_dir=$root/$build_dir
  program=${COFFREL_RUN_PROGRAM:-$build_dir/bin/Coffrel}
  [[ $program == /* ]] || program=$root/$program
  state=${state:-$build_dir/check-state}
  [[ $state == /* ]] || state=$root/$state
  check_cmd=(/usr/bin/python3 -B tests/app/driver/check_mode.py --program "$program"
             --state "$state" --shots "$build_dir/check-shots")
  if [[ $e2e -eq 1 ]]; then
    check_cmd=(/usr/bin/python3 -B tests/app/driver/e2e_run.py --program "$program"
               --state "$state" --shots "$build_dir/check-shots/e2e")
  fi
  # Never the person's own display: the check moves the pointer and types.
  xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
  if [[ $loopback_only -eq 1 ]]; then
    netns=(unshare --net)
    [[ $(id -u) -eq 0 ]] || netns+=(--map-root-user)
    # Inside: loopback up, and no interface but loopback.
    exec "${netns[@]}" -- bash -c 'ip link set lo up && [[ $(ip -o link show | wc -l) -eq 1 ]] &&
      echo "run.sh: in a network namespace whose only interface is loopback" && exec "$@"' \
      check "${xvfb[@]}" "${check_cmd[@]}"
  fi
  exec "${xvfb[@]}" "${check_cmd[@]}"
fi

program=${COFFREL_RUN_PROGRAM:-$build_dir/bin/Coffrel}
if [[ ! -x $program ]]; then
  echo "run.sh: the console program $program was not built" >&2
  exit 1
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset). Run it in a desktop session," >&2
  echo "        or on a virtual display: xvfb-run -a bash scripts/run.sh --no-build" >&2
  exit 2
fi
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "run.sh: running as root, so the web engine's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX=1)" >&2
fi

if [[ -z $state ]]; then
  base=${XDG_STATE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.local/state
  state=$base/coffrel-demo
fi
[[ $state == /* ]] || state=$root/$state

demo_pid=""
follower_pid=""
work=$(mktemp -d)
stop_all() {
  trap - INT TERM EXIT
  # The follower stops every console of the run (the first, and any it restarted as) and waits
  # for them.
  if [[ -n $follower_pid ]] && kill -0 "$follower_pid" 2>/dev/null; then
    kill -TERM "$follower_pid" 2>/dev/null || true
    wait "$follower_pid" 2>/dev/null || true
  fi
  # demo.py stops each stand-in it started, by its process id, and waits for it.
  if [[ -n $demo_pid ]] && kill -0 "$demo_pid" 2>/dev/null; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The stand-ins. A port in use ends demo.py with a message naming it (exit status 3).
mkfifo "$work/ready"
/usr/bin/python3 -B tests/standins/demo.py --state "$state" "${demo_args[@]}" >"$work/ready" &
demo_pid=$!
exec 3<"$work/ready"
line=""
if ! read -r -t "${COFFREL_RUN_READY_TIMEOUT:-120}" line <&3 || [[ $line != "READY demo "* ]]; then
  status=1
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    wait "$demo_pid" || status=$?
    demo_pid=""
  fi
  echo "run.sh: the stand-ins did not start${line:+ ($line)}" >&2
  exit "$status"
fi
echo "run.sh: stand-ins ready (demo.py pid $demo_pid): ${line#READY demo }"

# The console's own folders, inside the state folder: its data and server.ini, its settings,
# its cache and log, the URL-scheme entry, and a runtime folder of its own so that the demo's
# single-instance socket never meets a console run for real.
console=$state/console
export XDG_DATA_HOME=$console/data XDG_CONFIG_HOME=$console/config
export XDG_CACHE_HOME=$console/cache XDG_RUNTIME_DIR=$console/runtime
mkdir -p "$XDG_DATA_HOME/quorvel/coffrel-client" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
printf '[server]\nprofile=test\n' >"$XDG_DATA_HOME/quorvel/coffrel-client/server.ini"

# Links the console opens go to a recording desktop entry instead of a browser.
# (xdg-open splits the entry's command line at blanks, quotes or not.)
if [[ -n ${COFFREL_RUN_URL_LOG:-} ]]; then
  if [[ $root$COFFREL_RUN_URL_LOG == *[[:space:]]* ]]; then
    echo "run.sh: COFFREL_RUN_URL_LOG and the checkout's path must not hold blanks" >&2
    exit 2
  fi
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/coffrel-record-url.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Coffrel recorded link
Exec=/usr/bin/python3 -B $root/tests/app/driver/record_url.py $COFFREL_RUN_URL_LOG %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
  xdg-mime default coffrel-record-url.desktop x-scheme-handler/http x-scheme-handler/https
  echo "run.sh: links the console opens are recorded in $COFFREL_RUN_URL_LOG"
fi

cat <<EOF
run.sh: state folder $state
run.sh: sign in as "demo" with the password "coffrel-demo" (also "bob"/"bob-demo", "carol"/"carol-demo")
run.sh: receive a sent file with: tests/standins/qx transfer recv <code> --out <folder>
run.sh: starting the console $program
EOF
# It prints "run.sh: console pid <pid>" for the console, a line for each restart, and ends with
# the exit status of the last console.
/usr/bin/python3 -B scripts/run-console.py "$program" &
follower_pid=$!
status=0
wait "$follower_pid" || status=$?
follower_pid=""
echo "run.sh: the console ended (exit status $status); stopping the stand-ins"
exit "$status"
