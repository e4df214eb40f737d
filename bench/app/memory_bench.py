"""Memory of the signed-in console: the resident memory (VmRSS) of the console process at the
sign-in face, after the demo user signed in with the larger demo seed (1 000 domains, 10 000
messages) with the sidebar and the message centre shown, and after ten more sign-out and sign-in
cycles; next to a minimal window holding one web view (the start-up benchmark's baseline program,
StartupBaseline.cpp, "webview <url> hold") that loads the same sign-in page. The web engine's own
processes (QtWebEngineProcess, the children of each program) are printed apart.

    memory_bench.py --program build-check/bin/Coffrel \\
                    --baseline build-check/bin/startup_baseline_window --work DIR

Runs on a virtual display:  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B ...
The console is the run command's check-mode build (RelWithDebInfo with its test driver), started
by scripts/run.sh against the demo stand-ins and driven as the check mode drives it (the same
functions: tests/app/driver/check_mode.py): signed in by typing into the web view, signed out
through the user menu.

Targets: the signed-in console at most 1.5 times the web-view window; after the ten cycles at
most 5 % above the first signed-in figure. Exit status 0 when both hold, 1 when one does not,
2 when the run failed."""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "app" / "driver"))

import check_mode  # noqa: E402
from check_mode import (  # noqa: E402
    CheckFailed, Run, descendants, open_menu_entry, show_sign_in_page, sign_in, visible, wait_for)

CYCLES = 10
SIGNED_IN_LIMIT = 1.5
CYCLES_LIMIT = 1.05
# Resident memory settles once the pages drew and the data arrived: samples a second apart until
# three in a row stay within 1 % of each other (at most this long).
SETTLE_SECONDS = 60


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def figures(pid):
    """(the process's VmRSS, [(child pid, name, VmRSS)]) in KiB."""
    children = []
    for child in sorted(descendants(pid)):
        try:
            with open(f"/proc/{child}/comm", encoding="ascii", errors="replace") as comm:
                name = comm.read().strip()
            children.append((child, name, rss_kib(child)))
        except OSError:
            pass
    return rss_kib(pid), children


def settled(pid):
    samples = []
    deadline = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < deadline:
        samples.append(rss_kib(pid))
        last = samples[-3:]
        if len(last) == 3 and max(last) - min(last) <= 0.01 * max(last):
            break
        time.sleep(1)
    return figures(pid)


def mib(kib):
    return kib / 1024


def report(label, measured):
    own, children = measured
    engine = sum(rss for _, name, rss in children)
    print(f"memory: {label:<34} {mib(own):8.1f} MiB   web engine processes "
          f"{mib(engine):8.1f} MiB in {len(children)} "
          f"({', '.join(f'{name} {mib(rss):.1f}' for _, name, rss in children)})", flush=True)


def show_signed_in(drv):
    """Home with the sidebar's domains listed, then the message centre with its messages."""
    wait_for("the home page", lambda: drv.first("homePage"), timeout=check_mode.START_TIMEOUT)
    wait_for("the seeded domains in the sidebar",
             lambda: len(check_mode.sidebar_domains(drv)) >= 5, timeout=check_mode.START_TIMEOUT)
    open_menu_entry(drv, "messageEntry")
    wait_for("the message centre", lambda: drv.first("messageCenter"))
    wait_for("the messages in the message centre", lambda: [
        i for i in visible(drv, "messageText")
        if i["text"] and ("larger seed" in i["text"] or "Welcome" in i["text"]
                          or "asked" in i["text"])], timeout=check_mode.START_TIMEOUT)
    wait_for("the sidebar beside the message centre", lambda: drv.first("sidebar"))


def baseline(program, url, home):
    env = dict(os.environ, HOME=str(home), QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software")
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    proc = subprocess.Popen([program, "webview", url, "hold"], env=env, stdout=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        seen = set()
        deadline = time.monotonic() + check_mode.START_TIMEOUT
        while seen != {"firstFrame", "pageLoaded"}:
            line = proc.stdout.readline()
            if not line or time.monotonic() > deadline:
                raise CheckFailed(f"the web-view window ended or did not load {url}")
            seen.add(line.split()[0])
        return settled(proc.pid)
    finally:
        engine = descendants(proc.pid)
        proc.terminate()
        proc.wait(60)
        for pid in engine:
            if check_mode.alive(pid):
                os.kill(pid, 9)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the console, built with its driver")
    parser.add_argument("--baseline", required=True, help="startup_baseline_window")
    parser.add_argument("--work", required=True, help="a work folder (state, screenshots)")
    parser.add_argument("--normal-seed", action="store_true",
                        help="the demo's own seed instead of the larger one (for comparison)")
    args = parser.parse_args(argv)
    if not os.environ.get("DISPLAY"):
        print("memory: no DISPLAY; run it under xvfb-run", file=sys.stderr)
        return 2
    work = Path(args.work).absolute()
    work.mkdir(parents=True, exist_ok=True)
    run_args = argparse.Namespace(program=str(Path(args.program).absolute()),
                                  state=str(work / "state"), shots=str(work / "shots"),
                                  home=work / "home", wallet_url=None)
    Path(run_args.shots).mkdir(exist_ok=True)
    run_args.home.mkdir(exist_ok=True)
    run_args.suppressions = check_mode.join_suppressions(work / "lsan.supp")
    run = Run(run_args, 1, reset=True, demo_args=[] if args.normal_seed else ["--large-seed"])
    try:
        run.start()
        drv = run.driver
        demo = check_mode.user_of(check_mode.SEED["demoUser"])
        view = show_sign_in_page(run, demo["name"])
        url = drv.property("signInWebView", "url")
        face = settled(run.console)
        web = baseline(str(Path(args.baseline).absolute()), url, run_args.home)
        sign_in(run, demo["name"], demo["password"], view)
        show_signed_in(drv)
        run.shot("signed-in")
        first = settled(run.console)
        for cycle in range(CYCLES):
            open_menu_entry(drv, "logoutEntry")
            wait_for("the sign-in page after signing out", lambda: drv.first("loginView"))
            sign_in(run, demo["name"], demo["password"])
            show_signed_in(drv)
            print(f"memory: cycle {cycle + 1}: {mib(rss_kib(run.console)):.1f} MiB", flush=True)
        run.shot("after-cycles")
        after = settled(run.console)
        run.finish()
    except BaseException as e:
        run.abort()
        if isinstance(e, (CheckFailed, OSError, check_mode.DriverError)):
            print(f"memory: FAILED: {type(e).__name__}: {e}", file=sys.stderr)
            return 2
        raise
    report("web-view window (baseline)", web)
    report("console at the sign-in face", face)
    report("console signed in" + (" (demo seed)" if args.normal_seed else " (1 000 / 10 000)"),
           first)
    report(f"console after {CYCLES} cycles", after)
    signed_in_ratio = first[0] / web[0]
    cycles_ratio = after[0] / first[0]
    print(f"memory: signed in / web-view window = {signed_in_ratio:.2f} "
          f"(target <= {SIGNED_IN_LIMIT})")
    print(f"memory: after {CYCLES} cycles / signed in = {cycles_ratio:.3f} "
          f"(target <= {CYCLES_LIMIT})")
    print(f"memory: sign-in face / web-view window = {face[0] / web[0]:.2f}")
    return 0 if signed_in_ratio <= SIGNED_IN_LIMIT and cycles_ratio <= CYCLES_LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
