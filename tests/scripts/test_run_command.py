"""scripts/run.sh --no-build on the display of xvfb-run, with HOME a temporary folder and no XDG
folders set: the program Coffrel shows its window and reaches its sign-in page against the
stand-ins on the fixed ports of the "test" profile, keeps its folders inside the demo's state
folder, and ending the console stops every process the command started; the console itself ends
with status 0.

The server switch: the console restarts itself as a detached process in a session of its own.
The command follows it: the stand-ins stay up while the restarted console runs, and the
command returns, with nothing it started left running, when the last console ends or when it is
interrupted (Ctrl+C reaches the command's process group, which the restarted console has left).
The real console is switched through its server dialog, clicked through its test driver and the
real pointer; the start-up tests' console program (the real start-up and restart over the
console's QML, told what to evaluate through its command pipe) restarts twice in a row.

COFFREL_RUN_PROGRAM names the console program, COFFREL_RUN_TEST_DRIVER says whether it has its
test driver ("ON"), COFFREL_STARTUP_DRIVER names the start-up tests' console program."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(os.environ["COFFREL_SOURCE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "standins"))
sys.path.insert(0, str(ROOT / "tests" / "app" / "driver"))

import check_mode  # noqa: E402
from coffrel_driver import Driver  # noqa: E402
from processes import process, running, signal_if_running  # noqa: E402

FIXED_PORTS = [18080, 18081, 18082, 18083, 18084, 18085, 6001]
CLIENT_ID = "5d8f0b2e4a6c1937bd4f"
REDIRECT = "http://127.0.0.1:18081/account/callback/"


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def control(port, path):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{port}{path}", timeout=10) as reply:
        return json.loads(reply.read())


class Output:
    """The command's standard output, read line by line with a deadline."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.pending = b""

    def until(self, pattern, timeout, nth=1):
        """The nth line matching pattern (its match), once the command printed it."""
        deadline = time.monotonic() + timeout
        while True:
            matches = [m for m in (re.search(pattern, line) for line in self.lines) if m]
            if len(matches) >= nth:
                return matches[nth - 1]
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r} in {self.lines}")
            ready, _, _ = select.select([self.proc.stdout], [], [], min(left, 1))
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"the command ended ({self.proc.wait()}) before a line "
                                         f"matching {pattern!r}: {self.lines}")
                self.pending += chunk
                *done, self.pending = self.pending.split(b"\n")
                self.lines += [d.decode("utf-8", "replace") for d in done]


@pytest.fixture
def home(tmp_path):
    busy = [port for port in FIXED_PORTS if listening(port)]
    assert not busy, f"the fixed ports {busy} are in use; the run command needs them"
    home = tmp_path / "home"
    home.mkdir()
    return home


def run_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    # The leak checker is on, as in every test. The web engine's own library mixes new and
    # delete of different types: not ours to report. Qt Quick draws with its software renderer,
    # as in the check mode: with OpenGL on the virtual display, Mesa's software rasteriser
    # (swrast_dri.so) leaves two 56-byte blocks whose only reference lies in the driver's own
    # data, which is unmapped when the driver is unloaded at exit; their stacks then point into
    # memory no library holds any more, so no suppression can name them. Qt's software scene
    # graph leaves its own drawing state behind: tests/app/lsan-qml.supp covers that.
    asan = [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o]
    lsan = [o for o in os.environ.get("LSAN_OPTIONS", "").split(":")
            if o and not o.startswith("suppressions=")]
    suppressions = home.parent / "lsan.supp"
    suppressions.write_text("".join((ROOT / p).read_text(encoding="utf-8") + "\n"
                                    for p in ("tests/lsan.supp", "tests/app/lsan-qml.supp")),
                            encoding="utf-8")
    env.update(HOME=str(home), QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
               ASAN_OPTIONS=":".join(asan + ["new_delete_type_mismatch=0"]),
               LSAN_OPTIONS=":".join([f"suppressions={suppressions}"] + lsan))
    return env


def visible_windows(pid):
    """The visible top-level windows of process pid on the display, as xdotool finds them."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           check=False)
    return found.stdout.split()


# How the run ends: the console ends (its window closed, or a signal), or the command itself is
# told to stop (SIGTERM; a Ctrl+C reaches every process of the terminal's group at once).
@pytest.mark.parametrize("ending", ["console", "command"])
def test_console_reaches_sign_in_and_everything_stops(home, ending):
    proc = subprocess.Popen(["bash", str(ROOT / "scripts" / "run.sh"), "--no-build"], cwd=ROOT,
                            env=run_env(home), stdout=subprocess.PIPE, start_new_session=True)
    out = Output(proc)
    started = []
    try:
        ready = out.until(r"stand-ins ready \(demo.py pid (\d+)\): .*pids=([\d,]+)", 180)
        pids = [int(ready.group(1))] + [int(p) for p in ready.group(2).split(",")]
        console = int(out.until(r"^run\.sh: console pid (\d+)$", 30).group(1))
        # As processes: once one ends, its id may go to an unrelated one.
        started = [process(pid) for pid in pids + [console]]
        assert None not in started, f"a process ended before the console started: {out.lines}"
        console_process = started[-1]
        state = home / ".local" / "state" / "coffrel-demo"
        assert (state / "coffrel-demo.json").is_file()
        assert f"state folder {state}" in "\n".join(out.lines)

        # The sign-in page: the single sign-on was asked for its authorisation page by the
        # console's web view, as the "test" profile's client with its redirect address.
        deadline = time.monotonic() + 180
        asked = []
        while not asked and time.monotonic() < deadline:
            assert running(console_process), f"the console ended: {out.lines}"
            log = control(18081, "/__control/requests?path=/login/oauth/authorize")["requests"]
            asked = [e for e in log if e["method"] == "GET"]
            time.sleep(0.5)
        assert asked, "the console never asked for the sign-in page"
        assert asked[0]["args"]["client_id"] == CLIENT_ID
        assert asked[0]["args"]["redirect_uri"] == REDIRECT
        # Its window is on the display.
        windows = []
        while not windows and time.monotonic() < deadline:
            windows = visible_windows(console)
            time.sleep(0.5)
        assert windows, "the console shows no window"

        # The console's folders lie inside the state folder, nothing under HOME's own.
        console_dir = state / "console"
        server_ini = console_dir / "data" / "quorvel" / "coffrel-client" / "server.ini"
        assert "profile=test" in server_ini.read_text(encoding="utf-8")
        assert list((console_dir / "data" / "applications").glob("*.desktop"))
        assert list(console_dir.rglob("coffrel-client.log"))
        assert (console_dir / "runtime").stat().st_mode & 0o777 == 0o700
        for name in (".local/share", ".config", ".cache"):
            assert not (home / name).exists(), f"{name} was written under HOME"
        for started_process in started:
            assert running(started_process), f"process {started_process.pid} is not running"

        # Either ending stops every process the command started. A console told to end goes
        # through its normal shutdown and ends with 0, and so does the command; a command told
        # to end ends as a shell script ended by the signal does (128 + SIGTERM).
        if ending == "console":
            assert signal_if_running(console_process, signal.SIGTERM)
            status = out.until(r"^run\.sh: the console ended \(exit status (\d+)\)", 60).group(1)
            assert status == "0", f"the console ended with {status}: {out.lines}"
            assert proc.wait(60) == 0
        else:
            os.kill(proc.pid, signal.SIGTERM)
            assert proc.wait(60) == 128 + signal.SIGTERM, out.lines
        left = [p.pid for p in started if running(p)]
        assert not left, f"processes {left} still run"
        busy = [port for port in FIXED_PORTS if listening(port)]
        assert not busy, f"ports {busy} still listen"
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(30)
        for started_process in started:
            if started_process is not None:
                signal_if_running(started_process, signal.SIGKILL)


# ----- the server switch -------------------------------------------------------------------------

STATE_TIMEOUT = 180


def parent_of(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def with_descendants(pid):
    """The process and its descendants now (the web engine's processes of a console)."""
    return [p for p in map(process, {pid} | check_mode.descendants(pid)) if p is not None]


class Switched:
    """One run of the command whose console switches servers: the processes it started, as they
    show, and the checks every ending shares."""

    def __init__(self, env):
        # A short state folder: the console's sockets lie in it, and a socket's path is short.
        self.state = Path(tempfile.mkdtemp(prefix="coffrel-run-"))
        self.proc = subprocess.Popen(["bash", str(ROOT / "scripts" / "run.sh"), "--no-build",
                                      "--state", str(self.state)],
                                     cwd=ROOT, env=env, stdout=subprocess.PIPE,
                                     start_new_session=True)
        self.out = Output(self.proc)
        self.started = set()
        ready = self.out.until(r"stand-ins ready \(demo.py pid (\d+)\): .*pids=([\d,]+)", 180)
        self.stand_ins = [process(int(p)) for p in
                          [ready.group(1)] + ready.group(2).split(",")]
        assert None not in self.stand_ins, f"a stand-in ended at once: {self.out.lines}"
        self.started |= set(self.stand_ins)
        self.first = self.console(int(self.out.until(r"^run\.sh: console pid (\d+)$", 30)[1]))
        # The follower: the console's parent, which stays the parent of every restart.
        self.follower = process(parent_of(self.first.pid))
        self.started.add(self.follower)

    def console(self, pid):
        found = process(pid)
        assert found is not None and running(found), f"console {pid} is gone: {self.out.lines}"
        self.started.add(found)
        return found

    def remember(self, console):
        """The console's own processes (the web engine's) count as started too."""
        self.started |= set(with_descendants(console.pid))

    def restarted(self, nth):
        """The nth console the first restarted itself as, checked as a detached start with
        "--server-switched" that the command follows."""
        pid = int(self.out.until(r"^run\.sh: the console restarted itself as pid (\d+);", 180,
                                 nth)[1])
        console = self.console(pid)
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            arguments = cmdline.read().split(b"\0")[1:-1]
        assert arguments == [b"--server-switched"], arguments
        assert os.getsid(pid) != os.getsid(self.proc.pid), "the restart left its session"
        assert parent_of(pid) == self.follower.pid, "the follower did not take the restart in"
        return console

    def ended(self, console):
        """The exit status the command reported for the console."""
        return int(self.out.until(rf"^run\.sh: console pid {console.pid} ended "
                                  r"\(exit status (\d+)\)$", 120)[1])

    def stand_ins_up(self):
        down = [p.pid for p in self.stand_ins + [self.follower] if not running(p)]
        assert not down, f"processes {down} ended while a console of the run runs: {self.out.lines}"
        closed = [port for port in FIXED_PORTS if not listening(port)]
        assert not closed, f"ports {closed} closed while a console of the run runs"

    def nothing_left(self):
        """After the command returned: nothing it started runs (a console's web engine
        processes end just after it: waited for, within a bound) and the ports are free."""
        deadline = time.monotonic() + 60
        while True:
            left = sorted(p.pid for p in self.started if running(p))
            busy = [port for port in FIXED_PORTS if listening(port)]
            if not left and not busy:
                return
            assert time.monotonic() < deadline, (f"processes {left} still run and ports {busy} "
                                                 f"still listen: {self.out.lines}")
            time.sleep(0.5)

    def clean_up(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(60)
        for started_process in self.started:
            signal_if_running(started_process, signal.SIGKILL)
        shutil.rmtree(self.state, ignore_errors=True)


def connect_driver(socket_path, console):
    """The console's test driver, once it answers."""
    deadline = time.monotonic() + STATE_TIMEOUT
    while True:
        assert running(console), "the console ended before its driver answered"
        if socket_path.exists():
            try:
                driver = Driver(str(socket_path))
                driver.ping()
                return driver
            except OSError:
                pass
        assert time.monotonic() < deadline, f"no test driver at {socket_path}"
        time.sleep(0.5)


def gone_or(probe):
    """The probe, reading a console that may have ended since: an ended console counts as
    true (its driver's socket closed)."""
    def read():
        try:
            return probe()
        except OSError:
            return True
    return read


@pytest.mark.skipif(os.environ.get("COFFREL_RUN_TEST_DRIVER") != "ON",
                    reason="the console of this build has no test driver")
def test_official_server_restart_keeps_the_stand_ins_until_it_ends(home):
    run = Switched(run_env(home))
    try:
        runtime = run.state / "console" / "runtime"
        driver = connect_driver(runtime / "coffrel-test-driver", run.first)
        check_mode.wait_for("the server dialog", lambda: driver.first("serverSelectDialog"),
                            timeout=STATE_TIMEOUT)
        run.remember(run.first)
        check_mode.click(driver, "\"Official Server\" chosen",
                         lambda: driver.first("officialServerOption"),
                         lambda: check_mode.shown_property(driver, "officialServerOption",
                                                           "checked"))
        check_mode.click(driver, "the server dialog's Connect",
                         lambda: driver.first("serverSelectDialog")
                         and driver.first("connectButton"),
                         gone_or(lambda: not driver.first("serverSelectDialog")))
        driver.close()

        console = run.restarted(1)
        assert run.ended(run.first) == 0
        server_ini = run.state / "console" / "data" / "quorvel" / "coffrel-client" / "server.ini"
        assert "profile=prod" in server_ini.read_text(encoding="utf-8")
        # What a person sees: the console again, whose sign-in page cannot load on "prod".
        driver = connect_driver(runtime / "coffrel-test-driver", console)
        failed = check_mode.wait_for("the sign-in error of the restarted console",
                                     lambda: driver.first("loginErrorText"),
                                     timeout=STATE_TIMEOUT)
        assert failed["text"].startswith("Cannot load login page"), failed
        assert driver.first("loginErrorTitle")["text"] == "Login Failed"
        driver.close()
        run.remember(console)
        run.stand_ins_up()
        assert running(console)

        # The restarted console ends (as closing its window does): so does the command.
        assert signal_if_running(console, signal.SIGTERM)
        assert run.ended(console) == 0
        status = run.out.until(r"^run\.sh: the console ended \(exit status (\d+)\)", 60)[1]
        assert status == "0", run.out.lines
        assert run.proc.wait(60) == 0
        run.nothing_left()
    finally:
        run.clean_up()


class Commands:
    """The start-up tests' console program: its events file, and the command pipe of each of
    its processes (tests/app/startup/StartupDriver.cpp)."""

    def __init__(self, path):
        self.path = path
        self.count = 0

    def events(self):
        try:
            text = self.path.read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.endswith("}")]

    def event(self, pid, name, timeout=STATE_TIMEOUT):
        return check_mode.wait_for(f"the event {name} of process {pid}", lambda: next(
            (e for e in self.events() if e["pid"] == pid and e["event"] == name), None),
            timeout=timeout)

    def evaluate(self, pid, expression):
        self.count += 1
        with open(self.event(pid, "ready")["commands"], "w", encoding="utf-8") as pipe:
            pipe.write(f"eval {self.count} {expression}\n")
        answer = check_mode.wait_for(f"the answer to {expression!r}", lambda: next(
            (e for e in self.events() if e["pid"] == pid and e["event"] == "evaluated"
             and e["id"] == str(self.count)), None), timeout=STATE_TIMEOUT)
        assert "error" not in answer, answer


def test_restarts_in_a_row_are_followed_until_interrupted(home, tmp_path):
    events = Commands(tmp_path / "events.jsonl")
    env = run_env(home)
    env.update(COFFREL_RUN_PROGRAM=os.environ["COFFREL_STARTUP_DRIVER"],
               COFFREL_DRIVER_EVENTS=str(events.path))
    run = Switched(env)
    try:
        first = run.first
        events.event(first.pid, "ready")
        run.remember(first)
        events.evaluate(first.pid, 'AppConfig.selectServer("prod")')
        second = run.restarted(1)
        assert run.ended(first) == 0
        assert "--server-switched" in events.event(second.pid, "ready")["arguments"]
        run.remember(second)
        asked = len(control(18081, "/__control/requests?path=/login/oauth/authorize")["requests"])
        # The restarted console restarts again, back on "test": the stand-ins serve it.
        events.evaluate(second.pid, 'AppConfig.selectServer("test")')
        third = run.restarted(2)
        assert run.ended(second) == 0
        events.event(third.pid, "pageReady")
        now = control(18081, "/__control/requests?path=/login/oauth/authorize")["requests"]
        assert [e for e in now[asked:] if e["method"] == "GET"], \
            "the console restarted twice never asked the sign-on for its page"
        run.remember(third)
        run.stand_ins_up()

        # Ctrl+C: the terminal signals the command's process group, which the restarted
        # console has left; the command stops it too.
        os.killpg(run.proc.pid, signal.SIGINT)
        assert run.proc.wait(120) == 128 + signal.SIGINT, run.out.lines
        assert not running(third)
        run.nothing_left()
    finally:
        run.clean_up()
