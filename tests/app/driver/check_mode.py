"""The run command's check mode (scripts/run.sh --check): the demo of the run command, driven as
a person would drive it, through the console's test driver and the real pointer (xdotool).

    check_mode.py --program CONSOLE --state DIR --shots DIR

Runs on a virtual display (run.sh starts it under xvfb-run). Two runs of `run.sh --no-build` on
one state folder, each starting every stand-in and the console:

  1. a fresh, seeded folder: the demo user signs in by typing into the single sign-on's form in
     the console's web view; the sidebar lists the seeded domains; the create form makes a
     domain; home, create form, a seeded domain's detail, message centre, settings and about
     each leave a screenshot; the other user's domain in which the demo user is a visible user
     is read-only; "My Bills" reaches the recording URL handler with the wallet address and no
     browser starts.
  2. the same folder: nothing is seeded again, the demo user's database opens with the key
     wrapped in the first run (the secrets stand-in makes no new one), the domain made in the
     first run is listed; signed out and in as the other user, that domain shows it as creator.

After each run every process the command started is gone (by process id) and the fixed ports
are free. Screenshots land in --shots, one folder per run. Exit status 0 when every check held,
1 with the failed check on stderr (and a screenshot "NN-failed.png" of the run), 2 on a usage error.

The console runs with the web engine's sanitizer settings: new_delete_type_mismatch=0 added to
ASAN_OPTIONS, and LeakSanitizer's suppressions of tests/lsan.supp and tests/app/lsan-qml.supp
joined; Qt Quick draws with its software renderer on xcb."""

import argparse
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "standins"))

from coffrel_driver import Driver, DriverError  # noqa: E402
from png_image import row_colours  # noqa: E402
from processes import Process, process, running, signal_if_running  # noqa: E402

SEED = json.loads((ROOT / "tests" / "standins" / "demo-seed.json").read_text(encoding="utf-8"))
FIXED_PORTS = {"service": 18080, "sso": 18081, "secrets": 18082, "transfer": 18083,
               "collector": 18084, "pages": 18085, "realtime": 6001}
# The name the first run gives the domain it makes through the form (the seed has none of it;
# a domain name takes letters, digits, "_" and "-").
CREATED_DOMAIN = "Check_Mode_Domain"
CREATED_REMARKS = "Made by the run command's check mode"
# Programs that would mean a link started a browser instead of the recording handler.
BROWSERS = {"chromium", "chrome", "firefox", "firefox-esr", "x-www-browser", "epiphany",
            "konqueror", "falkon", "qutebrowser", "midori", "surf", "www-browser"}
# Generous: the console is a sanitizer build, and the machine may be busy.
START_TIMEOUT = 240
# Where the single sign-on stand-in's form puts its fields (tests/standins/sso_standin.py: the
# form centred, 64 px below the page's top, every height fixed so that no font moves them): the
# centres of the account and password fields, in pixels below the top of the web view.
FORM_ACCOUNT_Y = 182
FORM_PASSWORD_Y = 248
# The colour of the form's frame on that page: in the window once the page has painted.
FORM_FRAME = (0xD5, 0xDD, 0xE8)
STEP_TIMEOUT = 90


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def say(text):
    print(f"check: {text}", flush=True)


# Processes and ports --------------------------------------------------------------------------

def process_table():
    """{pid: (parent pid, command name)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        table[int(entry)] = (int(text.rsplit(")", 1)[1].split()[1]), name)
    return table


def descendants(pid):
    table = process_table()
    found, frontier = set(), {pid}
    while frontier:
        frontier = {p for p, (parent, _) in table.items() if parent in frontier} - found
        found |= frontier
    return found


def browsers():
    return {pid for pid, (_, name) in process_table().items() if name in BROWSERS}


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def control(port, method, path, timeout=10):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method)
    with opener.open(request, timeout=timeout) as reply:
        return json.loads(reply.read())


def requests_of(port, path=None):
    query = "?path=" + urllib.parse.quote(path) if path else ""
    return control(port, "GET", "/__control/requests" + query)["requests"]


# One run of the command -------------------------------------------------------------------------

class Run:
    """`run.sh --no-build` on the state folder, with the console driven through its driver."""

    def __init__(self, args, number, reset, demo_args=()):
        self.args = args
        self.number = number
        self.shots = Path(args.shots) / f"run{number}"
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob("*.png"):
            old.unlink()
        self.url_log = self.shots / "opened-urls.log"
        self.url_log.unlink(missing_ok=True)
        command = ["bash", str(ROOT / "scripts" / "run.sh"), "--no-build", "--state", args.state]
        if reset:
            command.append("--reset")
        if demo_args:
            command += ["--", *demo_args]
        self.proc = subprocess.Popen(command, cwd=ROOT, env=self.environment(args, self.url_log),
                                     stdout=subprocess.PIPE, start_new_session=True)
        self.lines = []
        self.pending = b""
        # What the command started, as processes (an id alone may name a later process).
        self.started = set()
        self.remember(self.proc.pid)
        self.console = None
        self.console_process = None
        self.driver = None
        self.ports = {}
        self.shot_count = 0

    @staticmethod
    def environment(args, url_log):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in (
                   "BROWSER", "DEFAULT_BROWSER", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                   "DESKTOP_SESSION", "MATE_DESKTOP_SESSION_ID")}
        asan = [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o]
        lsan = [o for o in os.environ.get("LSAN_OPTIONS", "").split(":")
                if o and not o.startswith("suppressions=")]
        env.update(
            HOME=str(args.home), COFFREL_RUN_PROGRAM=args.program,
            COFFREL_RUN_URL_LOG=str(url_log), QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
            ASAN_OPTIONS=":".join(asan + ["new_delete_type_mismatch=0"]),
            LSAN_OPTIONS=":".join([f"suppressions={args.suppressions}"] + lsan))
        return env

    def start(self):
        ready = self.until(r"stand-ins ready \(demo\.py pid (\d+)\): (.*) pids=([\d,]+)",
                           START_TIMEOUT)
        self.remember(int(ready.group(1)), *(int(p) for p in ready.group(3).split(",")))
        self.ports = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", ready.group(2))}
        self.console = int(self.until(r"^run\.sh: console pid (\d+)$", 60).group(1))
        self.console_process = process(self.console)
        # With the console's parent: the command's follower of the console (run-console.py).
        self.remember(self.console, process_table().get(self.console, (0, ""))[0])
        socket_path = Path(self.args.state) / "console" / "runtime" / "coffrel-test-driver"
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            expect(self.console_running(), f"the console ended before its driver answered: "
                                           f"{self.lines[-5:]}")
            if socket_path.exists():
                try:
                    self.driver = Driver(str(socket_path))
                    self.driver.ping()
                    break
                except OSError:
                    self.driver = None
            expect(time.monotonic() < deadline, f"no test driver at {socket_path}: is the "
                                                "console built with COFFREL_TEST_DRIVER=ON?")
            time.sleep(0.5)
        say(f"run {self.number}: stand-ins and console up (console pid {self.console})")

    def until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                match = re.search(pattern, line)
                if match:
                    return match
            left = deadline - time.monotonic()
            expect(left > 0, f"run.sh printed no line matching {pattern!r}: {self.lines}")
            ready, _, _ = select.select([self.proc.stdout], [], [], min(left, 1))
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise CheckFailed(f"run.sh ended ({self.proc.wait()}) before a line "
                                      f"matching {pattern!r}: {self.lines}")
                self.pending += chunk
                *done, self.pending = self.pending.split(b"\n")
                for line in done:
                    text = line.decode("utf-8", "replace")
                    print(f"  | {text}", flush=True)
                    self.lines.append(text)

    def shot(self, name):
        self.shot_count += 1
        path = self.shots / f"{self.shot_count:02d}-{name}.png"
        self.driver.grab(str(path))
        return path

    def remember(self, *pids):
        """The processes that have these ids now count as started (ids of processes that
        already ended are left out)."""
        self.started |= {p for p in map(process, pids) if p is not None}

    def console_running(self):
        return self.console_process is not None and running(self.console_process)

    def remember_children(self):
        """The console's own children (the web engine's processes) count as started too."""
        if self.console_running():
            self.remember(*descendants(self.console))

    def opened_urls(self):
        try:
            text = self.url_log.read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def finish(self):
        """Ends the console as the system would (SIGTERM), then checks that the command ended
        cleanly and left nothing behind."""
        self.remember_children()
        # The recording handler names itself by id and start time.
        self.started |= {Process(entry["pid"], entry["start"]) for entry in self.opened_urls()}
        expect(signal_if_running(self.console_process, signal.SIGTERM),
               f"the console still ran when the run ended: {self.lines[-5:]}")
        try:
            status = self.proc.wait(120)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the command did not end within 120 s of the console's SIGTERM")
        self.drain()
        expect(status == 0, f"the command ended with exit status {status} (the console's; a "
                            f"sanitizer report is above)")
        deadline = time.monotonic() + 60
        while True:
            left = sorted(p.pid for p in self.started if running(p))
            busy = sorted(port for port in FIXED_PORTS.values() if listening(port))
            if not left and not busy:
                break
            expect(time.monotonic() < deadline,
                   f"after the command ended, processes {left} still run and ports {busy} "
                   f"still listen")
            time.sleep(0.5)
        say(f"run {self.number}: the command ended (exit status 0); all {len(self.started)} "
            f"processes it started are gone")

    def drain(self, timeout=60):
        """What the command printed last. A process it started that outlives it may still hold
        the pipe open: read until its end or the deadline, whichever comes first (the check
        after this names such a process)."""
        rest = b""
        deadline = time.monotonic() + timeout
        while self.proc.stdout:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                break
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            rest += chunk
        for line in (self.pending + rest).decode("utf-8", "replace").splitlines():
            print(f"  | {line}", flush=True)
            self.lines.append(line)
        self.pending = b""

    def abort(self):
        if self.driver and self.console_running():
            try:
                self.shot("failed")
            except (OSError, ValueError, RuntimeError):
                pass
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(60)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        for started in self.started:
            signal_if_running(started, signal.SIGKILL)


# Driving the console ---------------------------------------------------------------------------

def wait_for(what, probe, timeout=None, every=0.3):
    timeout = STEP_TIMEOUT if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        expect(time.monotonic() < deadline, f"timed out after {timeout} s waiting for {what}")
        time.sleep(every)


def visible(drv, name, text=None):
    return [i for i in drv.find(name) if i["visible"] and (text is None or i["text"] == text)]


# Input the console did not take. On a busy machine a click or a key can be lost (a run once
# left the create form's payer unchosen after its click); a person who sees nothing happen gives
# it again. Each driven step checks that the console shows the effect of its input; when the
# effect has not shown TAKEN_WITHIN seconds after the input (the console answering the driver
# all along), the input counts as not taken and is given again, at most REPEATS times, each
# repeat logged and listed in REPEATED. A step fails, naming itself, only when its effect never
# shows.
# An input is given again only while the control it goes to is still there: a dialog that
# closed, or a button that went busy, took it, and its effect is then waited for in full. The
# effects checked are ones the console shows at once (an option drawn chosen, a dialog open, a
# button busy), so that a repeat never doubles what a slow first input did.
REPEATS = 3
TAKEN_WITHIN = 10
REPEATED = []


def act(what, give, effect, target=None, timeout=None, taken_within=None, repeats=None):
    """Gives an input and returns the step's effect once it shows.

    give(control): the click, keys or typing, given the control `target` found (None without a
    target). target: a probe for the control the input goes to (an item, a list of items, or a
    false value while it is not there): waited for first, and looked up again before a repeat,
    which happens only while it is there. effect: a probe that is true once the console shows
    the input's effect; after the last repeat it gets `timeout` seconds (default STEP_TIMEOUT;
    taken_within and repeats default to TAKEN_WITHIN and REPEATS)."""
    taken_within = TAKEN_WITHIN if taken_within is None else taken_within
    repeats = REPEATS if repeats is None else repeats
    control = wait_for(f"the control of {what}", target, timeout=timeout) if target else None
    give(control)
    for repeat in range(1, repeats + 1):
        try:
            return wait_for(what, effect, timeout=taken_within)
        except CheckFailed:
            pass
        if target:
            control = target()
            if not control:
                break
        say(f"repeat {repeat}/{repeats}: {what}: no effect {taken_within} s after the input; "
            "giving it again")
        REPEATED.append(what)
        give(control)
    return wait_for(what, effect, timeout=timeout)


def repeated_inputs():
    """One line on the inputs this process gave again (REPEATED)."""
    if not REPEATED:
        return "no input had to be given again"
    counts = {}
    for what in REPEATED:
        counts[what] = counts.get(what, 0) + 1
    return "inputs given again: " + "; ".join(f"{what} ({count}x)"
                                               for what, count in counts.items())


def first_item(found):
    return found[0] if isinstance(found, list) else found


def click(drv, what, target, effect, **options):
    """Clicks the control `target` finds until the console shows `effect` (see act)."""
    return act(what, lambda control: drv.click(first_item(control)), effect, target=target,
               **options)


def press(drv, what, keysym, effect, target=None, **options):
    """Presses a key until the console shows `effect`; with `target`, only while it is there."""
    return act(what, lambda control: drv.key(keysym), effect, target=target, **options)


def shown_with_index(drv, name, last=False):
    """(index, item) of the first (or last) visible object named `name`, or None; the index
    names it for Driver.property."""
    found = [(index, item) for index, item in enumerate(drv.find(name)) if item["visible"]]
    if not found:
        return None
    return found[-1] if last else found[0]


def shown_property(drv, name, prop, last=False):
    """The property of the first (or last) visible object named `name`; None when none shows."""
    found = shown_with_index(drv, name, last)
    return None if found is None else drv.property(name, prop, found[0])


def type_into(drv, what, name, text, last=False):
    """Types `text` into the console's text field `name` as a person would: clicks into it
    (again while it has no focus), selects what it holds and types; typing that did not arrive
    whole is typed again over it. The effect: the field holds exactly `text`."""
    def field():
        return shown_with_index(drv, name, last)

    def focused():
        found = field()
        return found is not None and drv.property(name, "activeFocus", found[0])

    def give(found):
        click(drv, f"{what}: the field focused", lambda: (field() or (None, None))[1], focused)
        drv.key("ctrl+a")
        drv.type_text(text)

    def holds():
        found = field()
        return found is not None and found[1]["text"] == text

    act(f"{what}: {text!r} typed", give, holds, target=field)


def inside(item, area):
    cx, cy = item["x"] + item["width"] / 2, item["y"] + item["height"] / 2
    return (area["x"] <= cx < area["x"] + area["width"]
            and area["y"] <= cy < area["y"] + area["height"])


def sidebar_domains(drv):
    """The names of the domain rows the sidebar shows."""
    rows = visible(drv, "domainRow")
    return [i["text"] for i in visible(drv, "nameText")
            if i["text"] and any(inside(i, row) for row in rows)]


def form_painted(run, view):
    """Whether the window shows the sign-in form's frame across the account field's line."""
    path = run.shots / "form-probe.png"
    run.driver.grab(str(path))
    try:
        return FORM_FRAME in row_colours(path, round(view["y"] + FORM_ACCOUNT_Y))
    finally:
        path.unlink(missing_ok=True)


def show_sign_in_page(run, account):
    """Closes the server dialog that comes first (the console stays with its profile's server)
    and waits for the single sign-on's form in the web view; returns the web view's item.

    The view comes on screen once part of the page has come, and the web engine may paint the
    page later still; typing into a form not yet shown can be lost (a run on a busy machine once
    posted the form with the account empty). So, as a person would, this waits until the form
    shows in the window."""
    drv = run.driver
    dialog = wait_for("the server dialog", lambda: drv.first("serverSelectDialog"),
                      timeout=START_TIMEOUT)
    run.shot(f"server-dialog-{account}")
    click(drv, "the server dialog closed by its close button",
          lambda: drv.first("serverSelectDialog") and [
              b for b in visible(drv, "closeButton") if inside(b, dialog)],
          lambda: not drv.first("serverSelectDialog"))
    return sign_in_form_shown(run)


def sign_in_form_shown(run):
    """Waits until the sign-on's form is loaded and painted in the web view; its item."""
    drv = run.driver
    wait_for("the sign-in page in the web view",
             lambda: drv.property("loginView", "webContentOnScreen"), timeout=START_TIMEOUT)
    view = wait_for("the sign-in web view", lambda: drv.first("signInWebView"))
    wait_for("the sign-in page loaded", lambda: not shown_property(drv, "signInWebView", "loading"),
             timeout=START_TIMEOUT)
    wait_for("the sign-in form painted in the window", lambda: form_painted(run, view),
             timeout=START_TIMEOUT, every=0.5)
    return view


def sign_in(run, account, password, view=None):
    """Types the account and password into the single sign-on's form in the console's web view,
    clicking into each field first as a person would (Tab stays with the console's own focus
    chain, so it cannot move between the page's fields), and sends it with Return. `view`: the
    web view's item when the page is shown already (show_sign_in_page).

    What reached the page shows in the form the sign-on receives: its log holds the account and
    whether the form signed the user in. A Return that sent nothing is pressed again; a form
    sent with the account or the password not as typed (typing that was lost in part) is typed
    again over what it holds, once the sign-on has shown it again (at the same place: its notice
    goes below the button); both at most REPEATS times, each logged. Then the console face must
    come."""
    drv = run.driver
    view = view or show_sign_in_page(run, account)
    sso = run.ports["sso"]

    def field(offset):
        return {"x": view["x"], "y": view["y"] + offset - 1, "width": view["width"], "height": 2}

    def posts(since):
        return [e for e in requests_of(sso, "/login/oauth/authorize")[since:]
                if e["method"] == "POST"]

    def as_typed(post):
        fields = urllib.parse.parse_qs(post.get("body") or "", keep_blank_values=True)
        return fields.get("username") == [account] and post.get("signedIn") is True

    sent = []
    for attempt in range(REPEATS + 1):
        if attempt:
            say(f"repeat {attempt}/{REPEATS}: signing in as {account}: the form reached the "
                f"sign-on as {sent[-1].get('body')!r}, signing in: {sent[-1].get('signedIn')}; "
                "typing it again")
            REPEATED.append(f"signing in as {account}: the form typed")
            view = sign_in_form_shown(run)
        before = len(requests_of(sso, "/login/oauth/authorize"))
        for offset, text in ((FORM_ACCOUNT_Y, account), (FORM_PASSWORD_Y, password)):
            drv.click(field(offset))
            drv.key("ctrl+a")  # a form shown again keeps what was typed before
            drv.type_text(text)
        run.shot(f"sign-in-{account}-typed")
        sent = press(drv, f"signing in as {account}: the form sent", "Return",
                     lambda: posts(before), target=lambda: drv.first("signInWebView"),
                     timeout=START_TIMEOUT)
        if as_typed(sent[-1]):
            break
    else:
        raise CheckFailed(f"signing in as {account}: the form never reached the sign-on as "
                          f"typed: {[e.get('body') for e in sent]}")
    try:
        wait_for(f"the console face after signing in as {account}",
                 lambda: drv.first("consoleFace"), timeout=START_TIMEOUT)
    except CheckFailed:
        run.shot(f"sign-in-{account}-failed")
        raise CheckFailed(f"signing in as {account} by typing did not reach the console face "
                          f"(sign-in form posts: {[e.get('body') for e in sent]})") from None


def open_menu_entry(drv, entry, what, effect):
    """Chooses an entry of the user menu, opening the menu first unless it stays open, until the
    console shows `effect`."""
    if not drv.first(entry):
        click(drv, f"the user menu opened for {what}",
              lambda: drv.first("openArea"), lambda: drv.first(entry))
    return click(drv, what, lambda: drv.first(entry), effect)


def open_domain(drv, name):
    bar = drv.first("sidebar")

    def row():
        return [i for i in visible(drv, "nameText", name)
                if any(inside(i, r) for r in visible(drv, "domainRow"))]

    click(drv, f"the detail page of {name!r} from its sidebar row", row,
          lambda: drv.first("securityDomainDetail")
          and [i for i in visible(drv, "nameText", name) if not inside(i, bar)])


def guide_value(drv, prop):
    return shown_property(drv, "guide", prop)


def step_through_guide(run, dont_show_again=False):
    """Steps through the feature guide over a domain's page when it shows, to its end; with
    dont_show_again, ticks "Don't show again" first. Each Next must move the guide on."""
    drv = run.driver
    if dont_show_again:
        click(drv, "the guide's \"Don't show again\" ticked",
              lambda: drv.first("dontShowAgainBox"), lambda: guide_value(drv, "dontShowAgain"))
    for _ in range(12):
        bubble = drv.first("bubble")
        if not bubble:
            return
        step = guide_value(drv, "currentStep")

        def moved_on():
            return not drv.first("bubble") or guide_value(drv, "currentStep") != step

        click(drv, f"the guide moved on from its step {step}",
              lambda: drv.first("bubble") and [b for b in visible(drv, "nextButton")
                                               if inside(b, drv.first("bubble"))],
              moved_on)
        time.sleep(0.3)
    raise CheckFailed("the feature guide did not end after 12 steps")


def close_guide(run):
    """The feature guide over a domain's page: ticks "Don't show again" and steps through it."""
    drv = run.driver
    deadline = time.monotonic() + 3
    while not drv.first("bubble") and time.monotonic() < deadline:
        time.sleep(0.2)
    if not drv.first("bubble"):
        return
    run.shot("feature-guide")
    step_through_guide(run, dont_show_again=True)


def open_create_form(drv):
    click(drv, "the create form from the sidebar's create button",
          lambda: drv.first("createDomainButton"), lambda: drv.first("securityDomainForm"))


def press_create(run):
    """Presses the create form's button once the filled form enables it. Its effect, which a
    second press must not double: the form busy creating, the creation at the service, or the
    form gone."""
    drv = run.driver
    service = run.ports["service"]
    before = len(requests_of(service, "/api/domain/create"))

    def taken():
        return (shown_property(drv, "securityDomainForm", "isSubmitting")
                or len(requests_of(service, "/api/domain/create")) > before
                or not drv.first("securityDomainForm"))

    click(drv, "the create button enabled by the filled form, pressed",
          lambda: [i for i in visible(drv, "createButton") if i["enabled"]], taken)


def link_handed_over(run):
    """Whether the console handed a link to the desktop: its xdg-open (or the recording handler
    it starts) runs, or the handler recorded the link."""
    if run.opened_urls():
        return True
    for pid in descendants(run.console):
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            continue
        if b"xdg-open" in command or b"record_url.py" in command:
            return True
    return False


def domain_text(drv, name):
    item = drv.first(name)
    expect(item, f"the detail page shows no {name}")
    return item["text"]


def seeded_names(user, archived=False):
    return [d["domainName"] for d in SEED["domains"]
            if (d["creator"] == user or user in d["visibleUsers"])
            and bool(d["isArchived"]) == archived]


def other_domain():
    demo = SEED["demoUser"]
    domain = next(d for d in SEED["domains"] if d["creator"] != demo
                  and demo in d["visibleUsers"] and not d["isArchived"])
    user = next(u for u in SEED["users"] if u["name"] == domain["creator"])
    return domain, user


def user_of(name):
    return next(u for u in SEED["users"] if u["name"] == name)


# The two runs ----------------------------------------------------------------------------------

def first_run(args):
    run = Run(args, 1, reset=True)
    try:
        run.start()
        drv = run.driver
        demo = user_of(SEED["demoUser"])
        state = Path(args.state)
        mark = json.loads((state / "coffrel-demo.json").read_text(encoding="utf-8"))
        expect(mark.get("seeded") is True, f"the fresh state folder was not seeded: {mark}")
        sign_in(run, demo["name"], demo["password"])
        run.remember_children()

        # Home, with the seeded domains in the sidebar.
        wait_for("the home page", lambda: drv.first("homePage"))
        expected = seeded_names(demo["name"])
        listed = wait_for("the seeded domains in the sidebar",
                          lambda: (lambda names: names if set(expected) <= set(names) else None)(
                              sidebar_domains(drv)))
        say(f"run 1: the sidebar lists {listed}")
        run.shot("home")

        # The create form, and a domain made through it.
        open_create_form(drv)
        run.shot("create-form")
        type_into(drv, "the domain's name", "nameInput", CREATED_DOMAIN)
        click(drv, "the creator chosen as cost bearer", lambda: drv.first("creatorOption"),
              lambda: shown_property(drv, "creatorOption", "selected"))
        type_into(drv, "the description", "descriptionArea", CREATED_REMARKS)
        run.shot("create-form-filled")
        press_create(run)
        wait_for(f"{CREATED_DOMAIN!r} in the sidebar",
                 lambda: CREATED_DOMAIN in sidebar_domains(drv))
        made = [d for d in control(run.ports["service"], "GET", "/__control/state")["domains"]
                if d.get("domainName") == CREATED_DOMAIN]
        expect(len(made) == 1, f"the service holds {len(made)} domains named {CREATED_DOMAIN!r}")
        say(f"run 1: {CREATED_DOMAIN!r} made through the form")

        # A seeded domain of the demo user: its own, so it may be disabled.
        own = next(d for d in SEED["domains"] if d["creator"] == demo["name"]
                   and d["domainStatus"] == 1 and not d["isArchived"])
        open_domain(drv, own["domainName"])
        close_guide(run)
        expect(visible(drv, "deactivateButton"), f"{own['domainName']!r} offers no Disable to "
                                                 "its creator")
        run.shot("domain-detail")

        # The other user's domain in which the demo user is a visible user: read-only.
        other, creator = other_domain()
        open_domain(drv, other["domainName"])
        close_guide(run)
        wait_for("the basic information", lambda: drv.first("creatorValue"))
        creator_shown = domain_text(drv, "creatorValue")
        expect(not visible(drv, "deactivateButton") and not visible(drv, "removeButton"),
               f"{other['domainName']!r} offers Disable or Remove to a visible user")
        click(drv, "the encryption hint dialog from Encrypt Files",
              lambda: drv.first("encryptButton"), lambda: drv.first("encryptHintDialog"))
        expect(not visible(drv, "encryptDialog"), "a visible user got the encryption dialog")
        run.shot("domain-detail-read-only")
        press(drv, "the hint dialog closed by Escape", "Escape",
              lambda: not drv.first("encryptHintDialog"),
              target=lambda: drv.first("encryptHintDialog"))
        say(f"run 1: {other['domainName']!r} is read-only for {demo['name']} "
            f"(creator shown: {creator_shown!r})")

        # The pages of the user menu.
        for entry, page in (("messageEntry", "messageCenter"), ("settingsEntry", "settingsPage"),
                            ("aboutEntry", "aboutPage")):
            open_menu_entry(drv, entry, f"the page {page} from the user menu",
                            lambda: drv.first(page))
            run.shot(page)
        say("run 1: message centre, settings and about shown")

        # "My Bills" reaches the recording handler, and no browser starts.
        browsers_before = browsers()
        open_menu_entry(drv, "billsEntry", "a link handed to the desktop by My Bills",
                        lambda: link_handed_over(run))
        opened = wait_for("the wallet address at the recording URL handler",
                          lambda: run.opened_urls(), timeout=60)
        time.sleep(2)
        wallet = args.wallet_url or f"http://127.0.0.1:{run.ports['service']}/wallet"
        expect([e["url"] for e in opened] == [wallet],
               f"the links opened were {[e['url'] for e in opened]}, not [{wallet!r}]")
        started_browsers = browsers() - browsers_before
        expect(not started_browsers, f"a browser started: {started_browsers}")
        say(f"run 1: My Bills opened {wallet} at the recording handler; no browser started")

        # What the second run must find again.
        kept = {"service": control(run.ports["service"], "GET", "/__control/state"),
                "keys": control(run.ports["secrets"], "GET", "/__control/keys")["keys"],
                "creator": creator_shown}
        made_keys = [e["path"] for e in requests_of(run.ports["secrets"])
                     if e["method"] == "POST" and e["path"].startswith(
                         ("/v1/transit/datakey/", "/v1/transit/encrypt/", "/v1/transit/keys/"))]
        expect(made_keys, "the first sign-in wrapped no database key at the secrets stand-in")
        run.finish()
        return kept
    except BaseException:
        run.abort()
        raise


def second_run(args, kept):
    run = Run(args, 2, reset=False)
    try:
        run.start()
        drv = run.driver
        demo = user_of(SEED["demoUser"])

        # Nothing seeded again: the service's records and the secrets' keys are the first run's.
        service_now = control(run.ports["service"], "GET", "/__control/state")
        for name, records in kept["service"].items():
            if isinstance(records, list):
                expect(len(service_now.get(name, [])) == len(records),
                       f"the service's {name} went from {len(records)} to "
                       f"{len(service_now.get(name, []))} records at the second start")
        expect(control(run.ports["secrets"], "GET", "/__control/keys")["keys"] == kept["keys"],
               "the secrets stand-in's keys changed between the runs")

        sign_in(run, demo["name"], demo["password"])
        run.remember_children()
        expected = seeded_names(demo["name"]) + [CREATED_DOMAIN]
        listed = wait_for("the seeded domains and the first run's domain in the sidebar",
                          lambda: (lambda names: names if set(expected) <= set(names) else None)(
                              sidebar_domains(drv)))
        expect(all(listed.count(name) == 1 for name in expected),
               f"a domain is listed twice: {listed}")
        run.shot("home")
        say(f"run 2: the sidebar lists {listed}")

        # The demo user's database opened with the key wrapped in the first run.
        secrets = [e for e in requests_of(run.ports["secrets"]) if e["method"] == "POST"]
        unwrapped = [e["path"] for e in secrets if e["path"].startswith("/v1/transit/decrypt/")]
        made = [e["path"] for e in secrets if e["path"].startswith(
            ("/v1/transit/datakey/", "/v1/transit/encrypt/"))]
        expect(unwrapped and not made, f"the second sign-in did not open the database with the "
                                       f"wrapped key (decrypt: {unwrapped}, new keys: {made})")
        expect(control(run.ports["secrets"], "GET", "/__control/keys")["keys"] == kept["keys"],
               "the second sign-in made new keys at the secrets stand-in")
        open_domain(drv, CREATED_DOMAIN)
        close_guide(run)
        run.shot("created-domain")
        say("run 2: the database opened with the first run's wrapped key; "
            f"{CREATED_DOMAIN!r} is listed")

        # Signed out, and in as the other domain's creator: the domain shows it as creator.
        other, creator = other_domain()
        open_menu_entry(drv, "logoutEntry", "the sign-in page after signing out",
                        lambda: drv.first("loginView"))
        run.shot("signed-out")
        sign_in(run, creator["name"], creator["password"])
        open_domain(drv, other["domainName"])
        close_guide(run)
        wait_for("the basic information", lambda: drv.first("creatorValue"))
        shown = domain_text(drv, "creatorValue")
        expect(visible(drv, "deactivateButton"),
               f"{other['domainName']!r} offers no Disable to its creator {creator['name']}")
        expect(shown == kept["creator"] and shown in (creator["name"], creator["displayName"]),
               f"the creator shown to {creator['name']} is {shown!r}, to the demo user "
               f"{kept['creator']!r}")
        run.shot("other-user-creator")
        say(f"run 2: {creator['name']} sees {other['domainName']!r} as its creator ({shown!r})")
        run.finish()
    except BaseException:
        run.abort()
        raise


def join_suppressions(out):
    text = "".join((ROOT / p).read_text(encoding="utf-8") + "\n"
                   for p in ("tests/lsan.supp", "tests/app/lsan-qml.supp"))
    out.write_text(text, encoding="utf-8")
    return out


def cannot_run_here(who, how):
    """Says why the demo cannot run on this machine now, if it cannot: no display (it is to be run
    `how`), or its fixed ports in use. Returns the exit status to end with (2 and 1), or None."""
    if not os.environ.get("DISPLAY"):
        print(f"{who}: no DISPLAY; run it {how}", file=sys.stderr)
        return 2
    busy = sorted(p for p in FIXED_PORTS.values() if listening(p))
    if busy:
        print(f"{who}: the fixed ports {busy} are in use; the demo needs them", file=sys.stderr)
        return 1
    return None


def prepare(args, who, command):
    """What every driven run needs before it starts: a display and the demo's fixed ports free,
    then its state and screenshot folders made absolute, a HOME of its own inside the screenshot
    folder (nothing of the person's desktop, its default browser among it, counts) and the joined
    leak suppressions. Returns the exit status to end with, or None to go on."""
    status = cannot_run_here(who, f"as {command}")
    if status is not None:
        return status
    args.state = str(Path(args.state).absolute())
    shots = Path(args.shots).absolute()
    shots.mkdir(parents=True, exist_ok=True)
    args.shots = str(shots)
    args.home = shots / "home"
    args.home.mkdir(exist_ok=True)
    args.suppressions = join_suppressions(shots / "lsan.supp")
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the console, built with its driver")
    parser.add_argument("--state", required=True, help="the state folder (started afresh)")
    parser.add_argument("--shots", required=True, help="the screenshots' folder")
    parser.add_argument("--wallet-url", default=os.environ.get("COFFREL_CHECK_WALLET_URL"),
                        help="the wallet address the console opens (default the service "
                             "stand-in's /wallet)")
    args = parser.parse_args(argv)
    status = prepare(args, "check", "scripts/run.sh --check")
    if status is not None:
        return status
    shots = Path(args.shots)
    began = time.monotonic()
    say(f"state folder {args.state}, screenshots in {shots}")
    try:
        kept = first_run(args)
        second_run(args, kept)
    except CheckFailed as e:
        print(f"check: FAILED after {time.monotonic() - began:.0f} s: {e}", file=sys.stderr)
        return 1
    except (DriverError, OSError, subprocess.SubprocessError) as e:
        # The driver's socket closes when the console ends; its own output above says why.
        print(f"check: FAILED after {time.monotonic() - began:.0f} s: {type(e).__name__}: {e}",
              file=sys.stderr)
        return 1
    finally:
        say(repeated_inputs())
    say(f"passed in {time.monotonic() - began:.0f} s; screenshots in {shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
