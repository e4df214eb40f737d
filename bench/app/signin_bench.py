"""Sign-in stalls of the GUI thread: how long the console's GUI thread is kept from running while a
heavy user signs in, the first time on a new state folder and then in three sign-out and sign-in
cycles, and how long each sign-in takes to a full sidebar; the console of this tree next to the
console of a base commit, measured in the same run.

    signin_bench.py --program build-check/bin/Coffrel
                    --heartbeat build-check/lib/coffrel_sync_heartbeat.so --work DIR
                    [--base-program build-signin-base/build/bin/Coffrel] [--cycles 3]

Runs on a virtual display:  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B ...
Each console is the run command's check-mode build (RelWithDebInfo with its test driver), started
by scripts/run.sh on a new state folder against the demo stand-ins with the larger seed of
12 000 messages, the newest 1 000 unread (demo.py --large-seed --large-seed-messages 12000
--large-seed-unread 1000: 1 000 domains, all of them the demo user's to see), with the
synchronisation benchmark's heartbeat preloaded (bench/app/SyncHeartbeat.cpp: a 5-ms timer on the
GUI thread whose log holds every gap over 10 ms and every dataSynced of the bridge, on the
monotonic clock this script reads too). It is driven as the check mode drives it (the same
functions: tests/app/driver/check_mode.py): signed in by typing into the web view and pressing
Return, signed out through the user menu.

A sign-in's window runs from the press of Return in the sign-in form to AFTER_MS after the later
of the full sidebar and the dataSynced of the first synchronisation after the press (the one the
sign-in starts; on the new folder it is what fills the sidebar): the sign-in page's end, the
session's opening, the console face and its lists, that synchronisation and its reload, and the
script collection and memory trim the loads schedule 2 s later (IdleMemoryTrim). The sidebar is
full when the driver reads the counts of its two sections' lists ("sidebar",
"activeDomains.count" and "archivedDomains.count") as all the user's domains; a second
connection to the driver asks every POLL_S from the press on, and the time is the arrival of the
first answer that says so. A sign-out's window (shown, not judged) runs from the press of
"Logout" to AFTER_MS after the sign-in page is there again. Beside each sign-in the floor of the
machine is shown: the longest gap while the console rests on the sign-in page for QUIET_S before
the typing starts (other processes that take the benchmark's cores show there).

Targets (the console of this tree): every stall (the longest gap between two heartbeat ticks) in
every sign-in window at most 200 ms; the time to a full sidebar no longer than the base's, for
the first sign-in and for the median of the cycles, with a margin for noise of 20 % of the base's
time or 250 ms, whichever is larger. Exit status 0 when all hold, 1 when one does not, 2 when the
run failed."""

import argparse
import statistics
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "app" / "driver"))
sys.path.insert(0, str(HERE))

import check_mode  # noqa: E402
from check_mode import (  # noqa: E402
    CheckFailed, Run, show_sign_in_page, sign_in, wait_for)
from coffrel_driver import Driver, DriverError  # noqa: E402
from demo_seed import DemoSeed  # noqa: E402  (on the path check_mode sets)
from sync_bench import (  # noqa: E402
    add_console_options, console_with_heartbeat, measure_base_and_current)

CYCLES = 3
MESSAGES = 12000
UNREAD = 1000
SEED_ARGS = ["--large-seed", "--large-seed-messages", str(MESSAGES),
             "--large-seed-unread", str(UNREAD)]
# After the window's dataSynced (and after the sign-in page's return): past the memory trim the
# loads schedule 2 s after the last one.
AFTER_MS = 3000
# The sidebar's poll, through a connection of its own.
POLL_S = 0.05
# The rest on the sign-in page before each sign-in whose longest gap is the machine's floor.
QUIET_S = 1.5
# A full sidebar, and the dataSynced after it, that never come are reported after this long.
FULL_TIMEOUT = 180
SYNCED_TIMEOUT = 60
STALL_LIMIT_MS = 200.0
# The time to a full sidebar may exceed the base's by this share of it or this many ms, whichever
# is larger: the run-to-run spread of the sign-in's network round trips and the web view's end.
FULL_MARGIN_SHARE = 0.20
FULL_MARGIN_MS = 250.0
# Stalls printed one by one: from this length on.
LISTED_STALL_MS = 50.0
# The heartbeat logs gaps longer than this; a window without one shows it as its longest.
LOGGED_GAP_MS = 10.0


def say(text):
    print(f"signin: {text}", flush=True)


def ms(ns):
    return ns / 1e6


def expected_domains(user):
    """How many domains the larger seed gives the user to see (own ones and visible-user ones)."""
    seed = DemoSeed.load().enlarged(messages=MESSAGES, unread=UNREAD).seed
    return sum(1 for d in seed["domains"]
               if d["creator"] == user or user in d.get("visibleUsers", []))


class SidebarWatch:
    """From its start, asks the driver (a connection of its own) every POLL_S whether the sidebar
    lists `domains` domains; `full_ns` is the arrival of the first answer that says so."""

    def __init__(self, socket_path, domains):
        self.driver = Driver(socket_path, timeout=FULL_TIMEOUT)
        self.domains = domains
        self.full_ns = None
        self.shown = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)

    def listed(self):
        try:
            return sum(self.driver.property("sidebar", f"{section}.count")
                       for section in ("activeDomains", "archivedDomains"))
        except DriverError:  # no sidebar yet
            return None

    def poll(self):
        while not self.stop.is_set():
            shown = self.listed()
            if shown is not None:
                self.shown = shown
            if shown == self.domains:
                self.full_ns = time.monotonic_ns()
                return
            self.stop.wait(POLL_S)

    def start(self):
        self.thread.start()
        return self

    def wait(self):
        self.thread.join(FULL_TIMEOUT)
        self.stop.set()
        self.thread.join()
        self.driver.close()
        if self.full_ns is None:
            raise CheckFailed(f"the sidebar did not list {self.domains} domains within "
                              f"{FULL_TIMEOUT} s (last seen: {self.shown})")
        return self.full_ns


class Presses:
    """The times of the keys the driver is told to press (check_mode's sign_in presses Return)."""

    def __init__(self, drv):
        self.times = []
        self.watch = None
        self.start_watch = None
        key = drv.key

        def recorded(keysym):
            if keysym == "Return":
                self.times.append(time.monotonic_ns())
                if self.start_watch and self.watch is None:
                    self.watch = self.start_watch()
            key(keysym)

        drv.key = recorded


def window_stalls(beat, began_ns, ended_ns):
    """[(its start after began_ns in ms, its length in ms)] of the heartbeat's logged gaps that
    overlap the window, in order."""
    stalls = []
    for gap in beat.lines("gaps.jsonl"):
        end = gap["endNs"]
        start = end - int(gap["gapMs"] * 1e6)
        if end > began_ns and start < ended_ns:
            stalls.append((ms(start - began_ns), gap["gapMs"]))
    return stalls


def synced_after(beat, after_ns):
    """The time of the first dataSynced after after_ns, or None."""
    times = [e["atNs"] for e in beat.lines("events.jsonl")
             if e.get("event") == "dataSynced" and e["atNs"] > after_ns]
    return min(times) if times else None


def rest_until(ns):
    left = (ns - time.monotonic_ns()) / 1e9
    if left > 0:
        time.sleep(left)


def longest(stalls):
    return max([s for _, s in stalls], default=LOGGED_GAP_MS)


def sign_in_measured(run, beat, user, socket_path, domains, what, view):
    """Signs `user` in (check_mode.sign_in) on the sign-in page shown (`view`) and measures the
    window of that sign-in."""
    rested = time.monotonic_ns()
    time.sleep(QUIET_S)
    floor = longest(window_stalls(beat, rested, time.monotonic_ns()))
    presses = Presses(run.driver)
    presses.start_watch = lambda: SidebarWatch(socket_path, domains).start()
    sign_in(run, user["name"], user["password"], view)
    pressed = presses.times[-1]  # a Return that sent nothing is pressed again
    full = presses.watch.wait()
    synced = wait_for(f"{what}: the dataSynced of the first synchronisation",
                      lambda: synced_after(beat, pressed), timeout=SYNCED_TIMEOUT, every=0.2)
    ended = max(full, synced) + AFTER_MS * 1_000_000
    rest_until(ended + 200_000_000)
    stalls = window_stalls(beat, pressed, ended)
    result = {"what": what, "fullMs": ms(full - pressed), "syncedMs": ms(synced - pressed),
              "windowMs": ms(ended - pressed), "stalls": stalls, "longestMs": longest(stalls),
              "floorMs": floor}
    say(f"{what}: full sidebar {result['fullMs']:.0f} ms after the press, the first dataSynced "
        f"at {result['syncedMs']:.0f} ms; longest stall {result['longestMs']:.0f} ms (the "
        f"machine's floor before: {floor:.0f} ms)")
    list_stalls(stalls)
    return result


def sign_out_measured(run, beat, what):
    """Signs out through the user menu and measures the sign-out's window; returns the sign-in
    page's web view once it shows the form again."""
    drv = run.driver
    if not drv.first("logoutEntry"):
        check_mode.click(drv, f"{what}: the user menu opened", lambda: drv.first("openArea"),
                         lambda: drv.first("logoutEntry"))
    pressed = time.monotonic_ns()
    check_mode.click(drv, f"{what}: the sign-in page after Logout",
                     lambda: drv.first("logoutEntry"), lambda: drv.first("loginView"))
    back = time.monotonic_ns()
    ended = back + AFTER_MS * 1_000_000
    rest_until(ended + 200_000_000)
    stalls = window_stalls(beat, pressed, ended)
    result = {"what": what, "backMs": ms(back - pressed), "stalls": stalls,
              "longestMs": longest(stalls)}
    say(f"{what}: the sign-in page {result['backMs']:.0f} ms after Logout; longest stall "
        f"{result['longestMs']:.0f} ms")
    list_stalls(stalls)
    return result


def list_stalls(stalls):
    for start, length in stalls:
        if length >= LISTED_STALL_MS:
            say(f"    stall {length:6.1f} ms from {start:7.0f} ms")


def measure(label, program, heartbeat, work, cycles):
    """{"signIns": [first, cycle 1, ...], "signOuts": [cycle 1, ...]} of one console."""
    run_args, beat = console_with_heartbeat(work / label, program, heartbeat)
    demo = check_mode.user_of(check_mode.SEED["demoUser"])
    domains = expected_domains(demo["name"])
    socket_path = str(Path(run_args.state) / "console" / "runtime" / "coffrel-test-driver")
    results = {"signIns": [], "signOuts": []}
    run = Run(run_args, 1, reset=True, demo_args=SEED_ARGS)
    try:
        run.start()
        drv = run.driver
        wait_for("the heartbeat started in the console", lambda: beat.started_in(run.console),
                 timeout=60)
        view = show_sign_in_page(run, demo["name"])
        results["signIns"].append(sign_in_measured(
            run, beat, demo, socket_path, domains, f"{label}, first sign-in", view))
        unread = drv.property("sidebar", "unreadMessageCount")
        state = check_mode.control(run.ports["service"], "GET", "/__control/state")
        say(f"{label}: {len(state['domains'])} domains and {len(state['messages'])} messages at "
            f"the service; the sidebar lists {domains} domains and {unread} unread messages")
        check_mode.expect(unread == UNREAD, f"the sidebar counts {unread} unread messages, not "
                                            f"{UNREAD}")
        run.shot("first-sign-in")
        for n in range(1, cycles + 1):
            results["signOuts"].append(sign_out_measured(run, beat, f"{label}, sign-out {n}"))
            view = show_sign_in_page(run, demo["name"])
            results["signIns"].append(sign_in_measured(
                run, beat, demo, socket_path, domains, f"{label}, sign-in {n}", view))
        run.shot("last-sign-in")
        run.finish()
    except BaseException:
        run.abort()
        raise
    return results


def full_margin(base_ms):
    return max(base_ms * FULL_MARGIN_SHARE, FULL_MARGIN_MS)


def table(base, current, base_label, cycles):
    """Prints the figures side by side; True when this tree's meet the targets."""
    say(f"longest GUI-thread stall and time to a full sidebar per sign-in (ms); base: "
        f"{base_label}")
    say(f"{'sign-in':<16} {'base stall':>10} {'stall':>8} {'base full':>10} {'full':>8}  "
        f"{'out: base':>9} {'out':>6}  {'floor: base':>11} {'floor':>6}  result")
    met_all = True
    for n in range(cycles + 1):
        name = "first" if n == 0 else f"cycle {n}"
        mine = current["signIns"][n]
        theirs = base["signIns"][n] if base else None
        out_mine = current["signOuts"][n - 1] if n else None
        out_theirs = base["signOuts"][n - 1] if base and n else None
        met = mine["longestMs"] <= STALL_LIMIT_MS
        met_all &= met

        def cell(row, key):
            return f"{row[key]:.0f}" if row else "-"
        say(f"{name:<16} {cell(theirs, 'longestMs'):>10} {cell(mine, 'longestMs'):>8} "
            f"{cell(theirs, 'fullMs'):>10} {cell(mine, 'fullMs'):>8}  "
            f"{cell(out_theirs, 'longestMs'):>9} {cell(out_mine, 'longestMs'):>6}  "
            f"{cell(theirs, 'floorMs'):>11} {cell(mine, 'floorMs'):>6}  "
            f"{'PASS' if met else 'MISS'} (stall <= {STALL_LIMIT_MS:.0f})")
    if base:
        pairs = [("first sign-in", base["signIns"][0]["fullMs"], current["signIns"][0]["fullMs"])]
        if cycles:
            pairs.append(("cycles' median",
                          statistics.median(r["fullMs"] for r in base["signIns"][1:]),
                          statistics.median(r["fullMs"] for r in current["signIns"][1:])))
        for what, theirs, mine in pairs:
            limit = theirs + full_margin(theirs)
            met = mine <= limit
            met_all &= met
            say(f"time to a full sidebar, {what}: {mine:.0f} ms against the base's {theirs:.0f} "
                f"ms (limit {limit:.0f}: the base's plus the larger of "
                f"{FULL_MARGIN_SHARE:.0%} and {FULL_MARGIN_MS:.0f} ms)  "
                f"{'PASS' if met else 'MISS'}")
    return met_all


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_console_options(parser)
    parser.add_argument("--cycles", type=int, default=CYCLES,
                        help=f"sign-out and sign-in cycles after the first (default {CYCLES})")
    args = parser.parse_args(argv)
    run = measure_base_and_current("signin", args, measure, args.cycles)
    if run is None:
        return 2
    work, measured, began = run
    met = table(measured.get("base"), measured["current"], args.base_label, args.cycles)
    say(f"every window's stalls in {work / 'results.json'}; the run took "
        f"{time.monotonic() - began:.0f} s")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
