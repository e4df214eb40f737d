"""Synchronisation stalls of the GUI thread: how long each data synchronisation of the signed-in
console keeps its GUI thread from running, with the larger demo seed (1 000 domains, 10 000
messages), on the start page, the message centre and a domain page, for synchronisations that
change nothing and for ones that each bring 100 new messages; the console of this tree next to
the console of a base commit, measured in the same run.

    sync_bench.py --program build-check/bin/Coffrel
                  --heartbeat build-check/lib/coffrel_sync_heartbeat.so --work DIR
                  [--base-program build-sync-base/build/bin/Coffrel] [--syncs 20]

Runs on a virtual display:  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B ...
Each console is the run command's check-mode build (RelWithDebInfo with its test driver), started
by scripts/run.sh against the demo stand-ins (--large-seed) with the heartbeat library
(bench/app/SyncHeartbeat.cpp) preloaded, and driven as the check mode drives it (the same
functions: tests/app/driver/check_mode.py): signed in by typing into the web view, the message
centre from the user menu, the domain page from the sidebar's first row.

The heartbeat ticks every 5 ms on the GUI thread. For each synchronisation it is told (through a
command file) to call the bridge's refresh() and keeps the longest gap between two ticks from
that call to AFTER_MS after the bridge's dataSynced: the reload of the lists and what the pages
do with them, the script engine's collection and the memory trim the loads schedule 2 s later
(IdleMemoryTrim) included. The console's own 15-s timer is held, so that every synchronisation
is one asked for, each after the console has come to rest from the one before. On each page: two
synchronisations first that are not counted, then SYNCS that change nothing, then SYNCS that each
bring 100 new unread messages of the demo user (added at the service stand-in through
/__control/records just before); the messages added on a page are deleted again after its
series (with a synchronisation not counted), so that each page starts from 10 000.

Targets (the console of this tree): a synchronisation that changes nothing at most 50 ms in the
median and 100 ms at worst; one that brings 100 new messages at most 100 ms in the median and
at worst, on every page. Exit status 0 when all hold, 1 when one does not, 2 when the run failed."""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "app" / "driver"))

import check_mode  # noqa: E402
from check_mode import (  # noqa: E402
    CheckFailed, Run, control, open_menu_entry, show_sign_in_page, sign_in, visible, wait_for)
from demo_seed import request  # noqa: E402  (on the path check_mode sets)

SYNCS = 20
WARM_UP = 2
NEW_MESSAGES = 100
# After dataSynced: past the memory trim the lists' loads schedule (2 s after the last one).
AFTER_MS = 3000
# A synchronisation whose dataSynced never comes is reported after this long.
TIMEOUT_MS = 20000
PAGES = (("start", "the start page"), ("messages", "the message centre"),
         ("domain", "a domain page"))
KINDS = (("unchanged", "nothing changed"), ("new", f"{NEW_MESSAGES} new messages"))
# (kind, the median's limit, the worst's limit or None)
TARGETS = {"unchanged": (50.0, 100.0), "new": (100.0, 100.0)}


def say(text):
    print(f"sync: {text}", flush=True)


class Heartbeat:
    """The heartbeat's folder in the console: commands in, one line per synchronisation out."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def lines(self, name):
        try:
            text = (self.folder / name).read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def started_in(self, pid):
        return any(e.get("event") == "started" and e.get("pid") == pid
                   for e in self.lines("events.jsonl"))

    def has_bridge(self):
        return any(e.get("event") == "bridge" for e in self.lines("events.jsonl"))

    def sync(self, what, after_ms=AFTER_MS):
        """Asks for one synchronisation and returns its line once its window closed."""
        self.count += 1
        sync_id = self.count
        pending = self.folder / "command.tmp"
        pending.write_text(json.dumps({"id": sync_id, "afterMs": after_ms,
                                       "timeoutMs": TIMEOUT_MS}), encoding="utf-8")
        pending.rename(self.folder / "command")

        def done():
            return next((e for e in self.lines("syncs.jsonl") if e.get("id") == sync_id), None)

        line = wait_for(f"{what}: synchronisation {sync_id} measured", done,
                        timeout=(TIMEOUT_MS + after_ms) / 1000 + 30, every=0.1)
        if not line["synced"]:
            say(f"{what}: synchronisation {sync_id}: no dataSynced within {TIMEOUT_MS} ms; "
                f"longest gap {line['maxGapMs']:.1f} ms over the whole wait")
        return line


def wrapper(folder, program, heartbeat, beat_folder):
    """A program for run.sh that starts the console with the heartbeat preloaded (the console
    keeps the wrapper's process id)."""
    path = folder / "console-with-heartbeat.sh"
    path.write_text("#!/bin/sh\n"
                    f"export LD_PRELOAD='{heartbeat}' COFFREL_SYNC_HEARTBEAT_DIR='{beat_folder}'\n"
                    f"exec '{program}' \"$@\"\n", encoding="utf-8")
    path.chmod(0o755)
    return path


def show_page(run, page, domain):
    drv = run.driver
    if page == "start":
        wait_for("the start page", lambda: drv.first("homePage"))
    elif page == "messages":
        open_menu_entry(drv, "messageEntry", "the message centre from the user menu",
                        lambda: drv.first("messageCenter"))
        wait_for("the messages in the message centre",
                 lambda: [i for i in visible(drv, "messageText") if i["text"]])
    else:
        check_mode.open_domain(drv, domain)
        check_mode.close_guide(run)
        wait_for("the detail page's header", lambda: drv.first("infoHeader"))


def console_with_heartbeat(folder, program, heartbeat):
    """The run arguments of a console `program` with its state, screenshots and home in `folder`,
    started through the wrapper that preloads `heartbeat`, and the Heartbeat of its (emptied)
    heartbeat folder."""
    folder.mkdir(parents=True, exist_ok=True)
    beats = folder / "heartbeat"
    beats.mkdir(exist_ok=True)
    for old in beats.iterdir():
        old.unlink()
    run_args = argparse.Namespace(
        program=str(wrapper(folder, program, heartbeat, beats)), state=str(folder / "state"),
        shots=str(folder / "shots"), home=folder / "home", wallet_url=None)
    Path(run_args.shots).mkdir(exist_ok=True)
    run_args.home.mkdir(exist_ok=True)
    run_args.suppressions = check_mode.join_suppressions(folder / "lsan.supp")
    return run_args, Heartbeat(beats)


def measure(label, program, heartbeat, work, syncs):
    """{page: {kind: [lines]}} of one console."""
    run_args, beat = console_with_heartbeat(work / label, program, heartbeat)
    results = {page: {kind: [] for kind, _ in KINDS} for page, _ in PAGES}
    run = Run(run_args, 1, reset=True, demo_args=["--large-seed"])
    try:
        run.start()
        drv = run.driver
        wait_for("the heartbeat started in the console", lambda: beat.started_in(run.console),
                 timeout=60)
        demo = check_mode.user_of(check_mode.SEED["demoUser"])
        sign_in(run, demo["name"], demo["password"], show_sign_in_page(run, demo["name"]))
        wait_for("the heartbeat's bridge", beat.has_bridge)
        wait_for("the start page", lambda: drv.first("homePage"),
                 timeout=check_mode.START_TIMEOUT)
        listed = wait_for("the domains in the sidebar",
                          lambda: check_mode.sidebar_domains(drv),
                          timeout=check_mode.START_TIMEOUT)
        service = run.ports["service"]
        state = control(service, "GET", "/__control/state")
        # The seed's messages go to the demo user; the first of them names its id.
        recipient = next(m["_recipient"] for m in state["messages"]
                         if m.get("messageCode") == "MSD01")
        say(f"{label}: signed in with {len(state['domains'])} domains and "
            f"{len(state['messages'])} messages at the service")
        added = 0
        for page, page_text in PAGES:
            show_page(run, page, listed[0])
            run.shot(f"{page}")
            for n in range(WARM_UP):
                beat.sync(f"{label}, {page_text}, warm-up {n + 1}")
            for n in range(syncs):
                results[page]["unchanged"].append(
                    progress(beat.sync(f"{label}, {page_text}, nothing changed"), n, syncs))
            codes = []
            for n in range(syncs):
                batch = [f"BENCH{added + i:06d}" for i in range(NEW_MESSAGES)]
                added += NEW_MESSAGES
                codes += batch
                stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
                request(service, "POST", "/__control/records", {
                    "collection": "messages",
                    "upsert": [{"messageCode": code, "messageType": 1, "isRead": 0,
                                "message": f"Synchronisation benchmark message {code}",
                                "createTime": stamp, "_recipient": recipient}
                               for code in batch]})
                results[page]["new"].append(
                    progress(beat.sync(f"{label}, {page_text}, {NEW_MESSAGES} new"), n, syncs))
            run.shot(f"{page}-after")
            request(service, "POST", "/__control/records",
                    {"collection": "messages", "delete": codes})
            beat.sync(f"{label}, {page_text}, the added messages deleted")
            idle = [line["idleMaxGapMs"] for kind, _ in KINDS for line in results[page][kind]]
            say(f"{label}, {page_text}: " + "; ".join(
                f"{text}: {summary(results[page][kind])}" for kind, text in KINDS)
                + f"; the second before each at rest: longest gap median "
                  f"{statistics.median(idle):.1f} ms")
        run.finish()
    except BaseException:
        run.abort()
        raise
    return results


def progress(line, n, syncs):
    say(f"  {n + 1:2d}/{syncs}: longest gap {line['maxGapMs']:6.1f} ms (to dataSynced "
        f"{line['maxGapToSyncedMs']:.1f}, after it {line['maxGapAfterSyncedMs']:.1f}; dataSynced "
        f"{line['syncedAfterMs']:.0f} ms after the call)")
    return line


def gaps(lines):
    return [line["maxGapMs"] for line in lines]


def summary(lines):
    values = gaps(lines)
    if not values:
        return "none"
    missed = sum(1 for line in lines if not line["synced"])
    return (f"median {statistics.median(values):.0f} ms, worst {max(values):.0f} ms "
            f"over {len(values)}" + (f" ({missed} without dataSynced)" if missed else ""))


def verdict(kind, lines):
    """(text, met) of the targets for this tree's figures."""
    median_limit, worst_limit = TARGETS[kind]
    values = gaps(lines)
    met = (bool(values) and all(line["synced"] for line in lines)
           and statistics.median(values) <= median_limit
           and (worst_limit is None or max(values) <= worst_limit))
    text = f"<= {median_limit:.0f}" + (f" / <= {worst_limit:.0f}" if worst_limit else " / -")
    return text, met


def table(base, current, base_label):
    print(f"sync: longest GUI-thread gap per synchronisation (ms), median / worst; "
          f"base: {base_label}", flush=True)
    print(f"sync: {'page':<20} {'kind':<18} {'base':>15} {'this tree':>15} "
          f"{'target':>13}  result", flush=True)
    met_all = True
    for page, page_text in PAGES:
        for kind, kind_text in KINDS:
            def cell(results):
                if results is None:
                    return "-"
                values = gaps(results[page][kind])
                return f"{statistics.median(values):.0f} / {max(values):.0f}" if values else "-"
            target, met = verdict(kind, current[page][kind])
            met_all &= met
            print(f"sync: {page_text:<20} {kind_text:<18} {cell(base):>15} {cell(current):>15} "
                  f"{target:>13}  {'PASS' if met else 'MISS'}", flush=True)
    return met_all


def add_console_options(parser):
    """The options of a benchmark that measures the check-mode console against a base's."""
    parser.add_argument("--program", required=True, help="the console, built with its driver")
    parser.add_argument("--heartbeat", required=True, help="coffrel_sync_heartbeat.so")
    parser.add_argument("--work", required=True, help="a work folder (state, screenshots)")
    parser.add_argument("--base-program", help="the base commit's console, measured first")
    parser.add_argument("--base-label", default="base", help="what the base is (its commit)")


def measure_base_and_current(name, args, measure, count):
    """Measures the base console (if given), then the current one, each by
    measure(label, program, heartbeat, work, count), and keeps the figures in the work folder's
    results.json. Returns (work folder, {label: figures}, when it began), or None once it has
    said why it could not (no display, the demo's ports taken, a run that failed)."""
    if check_mode.cannot_run_here(name, "under xvfb-run") is not None:
        return None
    work = Path(args.work).absolute()
    work.mkdir(parents=True, exist_ok=True)
    heartbeat = str(Path(args.heartbeat).absolute())
    began = time.monotonic()
    measured = {}
    try:
        for label, program in (("base", args.base_program), ("current", args.program)):
            if program:
                print(f"{name}: measuring the {label} console {program}", flush=True)
                measured[label] = measure(label, str(Path(program).absolute()), heartbeat,
                                          work, count)
    except (CheckFailed, OSError, check_mode.DriverError) as e:
        print(f"{name}: FAILED after {time.monotonic() - began:.0f} s: {type(e).__name__}: {e}",
              file=sys.stderr)
        return None
    (work / "results.json").write_text(json.dumps(measured, indent=1), encoding="utf-8")
    print(f"{name}: {check_mode.repeated_inputs()}", flush=True)
    return work, measured, began


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_console_options(parser)
    parser.add_argument("--syncs", type=int, default=SYNCS,
                        help=f"synchronisations of each kind on each page (default {SYNCS})")
    args = parser.parse_args(argv)
    run = measure_base_and_current("sync", args, measure, args.syncs)
    if run is None:
        return 2
    work, measured, began = run
    met = table(measured.get("base"), measured["current"], args.base_label)
    say(f"every synchronisation's line in {work / 'results.json'}; "
        f"the run took {time.monotonic() - began:.0f} s")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
