"""Memory of the signed-in console: the resident memory (VmRSS) of the console process at the
sign-in face, after the demo user signed in with the larger demo seed (1 000 domains, 10 000
messages) with the sidebar and the message centre shown, after a visit of every page and every
dialog the demo user can open (each opened and closed once), and after ten more sign-out and
sign-in cycles; next to a minimal window holding one web view (the start-up benchmark's baseline
program, StartupBaseline.cpp, "webview <url> hold") that loads the same sign-in page. The web
engine's own processes (QtWebEngineProcess, the children of each program) are printed apart, by
their proportional set size (Pss), which counts the pages they share once.

    memory_bench.py --program build-check/bin/Coffrel \\
                    --baseline build-check/bin/startup_baseline_window --work DIR

Runs on a virtual display:  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 -B ...
The console is the run command's check-mode build (RelWithDebInfo with its test driver), started
by scripts/run.sh against the demo stand-ins and driven as the check mode drives it (the same
functions: tests/app/driver/check_mode.py): signed in by typing into the web view, signed out
through the user menu; the visit clicks through the sidebar, the user menu, the pages' buttons
and the dialogs' own close and cancel buttons, finding each by its objectName.

Targets: the signed-in console at most 1.5 times the web-view window; after the visit at most
10 % above the signed-in figure; after the ten cycles at most 5 % above it. Exit status 0 when
all hold, 1 when one does not, 2 when the run failed."""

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
    CheckFailed, Run, click, descendants, expect, inside, open_menu_entry, press,
    show_sign_in_page, sign_in, visible, wait_for)

CYCLES = 10
SIGNED_IN_LIMIT = 1.5
VISIT_LIMIT = 1.10
CYCLES_LIMIT = 1.05
# Resident memory settles once the pages drew and the data arrived: samples a second apart until
# SETTLE_SAMPLES in a row stay within 1 % of each other (at most this long). The row spans more
# than the console's idle trim, which gives the free pages back 2 s after the last load
# (IdleMemoryTrim::kDefaultDelayMs), so that a figure is never taken just before it.
SETTLE_SECONDS = 60
SETTLE_SAMPLES = 5


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    """The proportional set size: each shared page counted once over the processes sharing it."""
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii", errors="replace") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def figures(pid):
    """(the process's VmRSS, [(child pid, name, VmRSS, Pss)]) in KiB."""
    children = []
    for child in sorted(descendants(pid)):
        try:
            with open(f"/proc/{child}/comm", encoding="ascii", errors="replace") as comm:
                name = comm.read().strip()
            children.append((child, name, rss_kib(child), pss_kib(child)))
        except OSError:
            pass
    return rss_kib(pid), children


def settled(pid):
    samples = []
    deadline = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < deadline:
        samples.append(rss_kib(pid))
        last = samples[-SETTLE_SAMPLES:]
        if len(last) == SETTLE_SAMPLES and max(last) - min(last) <= 0.01 * max(last):
            break
        time.sleep(1)
    return figures(pid)


def mib(kib):
    return kib / 1024


def report(label, measured):
    own, children = measured
    engine = sum(pss for *_, pss in children)
    print(f"memory: {label:<34} {mib(own):8.1f} MiB   web engine processes (Pss) "
          f"{mib(engine):8.1f} MiB in {len(children)} "
          f"({', '.join(f'{name} {mib(pss):.1f}' for _, name, _, pss in children)})", flush=True)


def verdict(label, ratio, limit):
    print(f"memory: {label} = {ratio:.3f} (target <= {limit}) "
          f"{'PASS' if ratio <= limit else 'MISS'}", flush=True)
    return ratio <= limit


def show_signed_in(drv):
    """Home with the sidebar's domains listed, then the message centre with its messages."""
    wait_for("the home page", lambda: drv.first("homePage"), timeout=check_mode.START_TIMEOUT)
    wait_for("the seeded domains in the sidebar",
             lambda: len(check_mode.sidebar_domains(drv)) >= 5, timeout=check_mode.START_TIMEOUT)
    open_menu_entry(drv, "messageEntry", "the message centre from the user menu",
                    lambda: drv.first("messageCenter"))
    wait_for("the messages in the message centre", lambda: [
        i for i in visible(drv, "messageText")
        if i["text"] and ("larger seed" in i["text"] or "Welcome" in i["text"]
                          or "asked" in i["text"])], timeout=check_mode.START_TIMEOUT)
    wait_for("the sidebar beside the message centre", lambda: drv.first("sidebar"))


# The visit: every page and every dialog the demo user can reach, each opened and closed once.

def within_window(drv, item):
    window = drv.window()
    return inside(item, window)


def wholly_inside(item, area):
    """Whether the whole of the item lies inside the area. A scrolling area clips what lies past
    its edges, and a click goes to the item's centre rounded to a pixel: an item only partly in
    the view may have that pixel outside it, where the click reaches something else."""
    return (area["x"] <= item["x"] and item["x"] + item["width"] <= area["x"] + area["width"]
            and area["y"] <= item["y"]
            and item["y"] + item["height"] <= area["y"] + area["height"])


def bring_into_view(drv, what, probe, area_name, area_probe=None, steps=600):
    """Turns the mouse wheel over the scrolling area `area_name` until the item `probe` gives lies
    wholly inside the area (and its centre inside the window); returns the item."""
    for _ in range(steps):
        item = wait_for(what, probe)
        area = area_probe() if area_probe else drv.first(area_name)
        expect(area, f"no {area_name} to scroll {what} into view")
        if wholly_inside(item, area) and within_window(drv, item):
            # The wheel's scrolling may still run on: the item's place is taken once it stays.
            time.sleep(0.3)
            again = probe()
            if again and again["y"] == item["y"]:
                return again
            continue
        below = item["y"] + item["height"] / 2 >= area["y"] + area["height"] / 2
        drv.scroll(area, down=below)
        time.sleep(0.1)
    raise CheckFailed(f"{what} did not scroll into view")


def open_domain_row(drv, name):
    """Clicks the domain's row in the sidebar and waits for its page. The sidebar makes only the
    rows near its view, and a long list scrolls slowly under the wheel: its scroll bar is dragged
    down from the top, a few pixels at a time, until the whole row lies in the view. A pixel of
    the bar moves a long list by more than a row (by less than the view less a row for any list
    here), so a row first seen cut off at the view's bottom edge is whole one pixel later."""
    def row():
        rows = visible(drv, "domainRow")
        found = [i for i in visible(drv, "nameText", name) if any(inside(i, r) for r in rows)]
        return found[0] if found else None

    navigation = wait_for("the sidebar's domain list", lambda: drv.first("navigation"))

    def row_in_view():
        found = row()
        return found if found and wholly_inside(found, navigation) else None

    if not row_in_view():
        x = round(navigation["x"] + navigation["width"] - 3)
        top = round(navigation["y"]) + 1
        bottom = round(navigation["y"] + navigation["height"]) - 1
        drv._xdotool("mousemove", "--sync", str(x), str(top))
        drv._xdotool("mousedown", "1")
        try:
            y = top
            while y <= bottom:
                drv._xdotool("mousemove", "--sync", str(x), str(y))
                time.sleep(0.15)
                if row_in_view():
                    break
                y += 1 if row() else 6
        finally:
            drv._xdotool("mouseup", "1")
    expect(row(), f"the sidebar shows no {name!r}")
    expect(row_in_view(), f"the scroll bar left the row of {name!r} cut off at an edge of the "
                          f"sidebar's view")
    bar = drv.first("sidebar")
    click(drv, f"the detail page of {name!r} from its sidebar row", row_in_view,
          lambda: drv.first("securityDomainDetail")
          and [i for i in visible(drv, "nameText", name) if not inside(i, bar)])


def inside_named(drv, name, area_name):
    """The visible items named `name` inside the first visible item named `area_name`."""
    area = drv.first(area_name)
    if not area:
        return []
    return [i for i in visible(drv, name) if inside(i, area)]


def page_item(drv, name, area_name):
    """An item of the detail page inside `area_name`, scrolled into the page's view."""
    def page_area():
        return [i for i in visible(drv, "flickable")
                if inside(i, drv.first("securityDomainDetail"))][0]

    return bring_into_view(drv, f"{name} in {area_name}",
                           lambda: (inside_named(drv, name, area_name) or [None])[0],
                           "flickable", page_area)


def close_dialog(drv, name):
    """Closes the open dialog `name` with its own Cancel or close button."""
    dialog = wait_for(f"the dialog {name}", lambda: drv.first(name))
    for button in ("cancelButton", "closeButton", "okButton"):
        if [b for b in visible(drv, button) if inside(b, dialog)]:
            click(drv, f"the dialog {name} closed by its {button}",
                  lambda: drv.first(name) and [b for b in visible(drv, button)
                                               if inside(b, drv.first(name))],
                  lambda: not drv.first(name))
            break
    else:
        press(drv, f"the dialog {name} closed by Escape", "Escape", lambda: not drv.first(name),
              target=lambda: drv.first(name))


def open_and_close(run, name, opener, shot):
    """opener: a probe for the control that opens the dialog."""
    drv = run.driver
    click(drv, f"the dialog {name} opened", opener, lambda: drv.first(name))
    run.shot(shot)
    close_dialog(drv, name)


def visit_everything(run):
    """Every page and every dialog the demo user reaches on the demo's seed, each once."""
    drv = run.driver
    demo = check_mode.SEED["demoUser"]
    domains = check_mode.SEED["domains"]
    own = next(d for d in domains if d["creator"] == demo and d["domainStatus"] == 1
               and not d["isArchived"] and d["domainCode"] in domains_with_requests())
    closed = next(d for d in domains if d["creator"] == demo and d["domainStatus"] == 0
                  and not d["isArchived"])
    other, _ = check_mode.other_domain()

    # Home and the create form with its add-user dialog (nothing is created).
    check_mode.open_create_form(drv)
    open_and_close(run, "addUserDialog", lambda: drv.first("addUserArea"), "visit-form-add-user")

    # An own active domain: the header's dialogs, each card's dialog, the deactivation.
    open_domain_row(drv, own["domainName"])
    check_mode.close_guide(run)
    wait_for("the detail page's header", lambda: drv.first("infoHeader"))
    open_and_close(run, "encryptDialog", lambda: header_button(drv, "encryptButton"),
                   "visit-encrypt")
    open_and_close(run, "instantiationHelpDialog", lambda: drv.first("instantiateButton"),
                   "visit-instantiation-help")
    open_and_close(run, "addUserDialog", lambda: page_item(drv, "addButton", "visibleUsersCard"),
                   "visit-add-user")
    for card, dialog in (("relatedInstancesCard", "instanceDetailDialog"),
                         ("appWhitelistAuditCard", "whitelistDetailDialog"),
                         ("exportAuditCard", "exportDetailDialog")):
        open_and_close(run, dialog, lambda: page_item(drv, "viewLink", card), f"visit-{dialog}")
    open_and_close(run, "deactivateDialog",
                   lambda: page_item(drv, "deactivateButton", "bottomActions"), "visit-deactivate")

    # An own closed domain: the removal.
    open_domain_row(drv, closed["domainName"])
    check_mode.close_guide(run)
    open_and_close(run, "removeDialog", lambda: page_item(drv, "removeButton", "bottomActions"),
                   "visit-remove")

    # Another user's domain: the encryption hint.
    open_domain_row(drv, other["domainName"])
    check_mode.close_guide(run)
    wait_for("the detail page's header", lambda: drv.first("infoHeader"))
    open_and_close(run, "encryptHintDialog", lambda: header_button(drv, "encryptButton"),
                   "visit-encrypt-hint")

    # The customer service (its own web view), opened by the help button.
    open_and_close(run, "customerServiceDialog", lambda: drv.first("helpButton"),
                   "visit-customer-service")

    # The pages of the user menu, ending where the signed-in figure was taken.
    for entry, page in (("settingsEntry", "settingsPage"), ("aboutEntry", "aboutPage"),
                        ("messageEntry", "messageCenter")):
        open_menu_entry(drv, entry, f"the page {page} from the user menu",
                        lambda: drv.first(page))
        run.shot(f"visit-{page}")
    wait_for("the sidebar beside the message centre", lambda: drv.first("sidebar"))


def header_button(drv, name):
    """The control `name` in the detail page's header, or None."""
    header = drv.first("infoHeader")
    found = [b for b in visible(drv, name) if header and inside(b, header)]
    return found[0] if found else None


def domains_with_requests():
    """The codes of the domains whose instances have process-whitelist and export requests."""
    seed = check_mode.SEED
    domain_of = {i["instanceCode"]: i["domainCode"] for i in seed["instances"]}
    kinds = {}
    for apply in seed["applies"]:
        kinds.setdefault(domain_of[apply["instanceCode"]], set()).add(apply["applyType"])
    return {code for code, types in kinds.items() if types >= {1, 2}}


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
        engine = [p for p in map(check_mode.process, descendants(proc.pid)) if p is not None]
        proc.terminate()
        proc.wait(60)
        for started in engine:
            check_mode.signal_if_running(started, 9)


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
        visit_everything(run)
        run.shot("after-visit")
        visited = settled(run.console)
        for cycle in range(CYCLES):
            open_menu_entry(drv, "logoutEntry", "the sign-in page after signing out",
                            lambda: drv.first("loginView"))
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
    print(f"memory: {check_mode.repeated_inputs()}", flush=True)
    report("web-view window (baseline)", web)
    report("console at the sign-in face", face)
    report("console signed in" + (" (demo seed)" if args.normal_seed else " (1 000 / 10 000)"),
           first)
    report("console after the visit", visited)
    report(f"console after {CYCLES} cycles", after)
    met = [verdict("signed in / web-view window", first[0] / web[0], SIGNED_IN_LIMIT),
           verdict("after the visit / signed in", visited[0] / first[0], VISIT_LIMIT),
           verdict(f"after {CYCLES} cycles / signed in", after[0] / first[0], CYCLES_LIMIT)]
    print(f"memory: after {CYCLES} cycles / after the visit = {after[0] / visited[0]:.3f}")
    print(f"memory: sign-in face / web-view window = {face[0] / web[0]:.2f}")
    return 0 if all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
