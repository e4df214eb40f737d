"""The console's end when its X display stops answering or goes away.

Each run starts an X server of its own (Xvfb on a free display number), the crash-report collector
stand-in on a free port and the start-up driver (the real start-up over a QML entry of the tests)
on that display, in a home folder of its own. Then:
  - the display is frozen (SIGSTOP to its server) and the console gets SIGTERM or SIGINT: it must
    end within 10 s, with the status of a process ended by that signal when the shutdown could
    not finish, and leave no crash report;
  - the display is killed: the console must end once, with status 1, one log line saying why,
    no crash report in its crash folder and none at the collector, and no sanitizer report.

Environment: COFFREL_STARTUP_DRIVER (the driver program), COFFREL_STANDINS_DIR, COFFREL_PYTHON and
the sanitizer options of the QML tests.
"""

import json
import os
import select
import signal
import socket
import subprocess
import time
import urllib.request

import pytest

DRIVER = os.environ.get("COFFREL_STARTUP_DRIVER", "")
STANDINS = os.environ.get("COFFREL_STANDINS_DIR", "")
PYTHON = os.environ.get("COFFREL_PYTHON", "/usr/bin/python3")
XVFB = os.environ.get("COFFREL_XVFB", "Xvfb")
COLLECTOR_KEY = "5e2f0c7a91d34b6e8a0f1c2d3b4e5f60"
IDLE_ENTRY = "qrc:/startup-test/Minimal.qml"
ANIMATED_ENTRY = "qrc:/startup-test/Animated.qml"
LOST_DISPLAY_LINE = "[Startup] the connection to the display was lost, ending"
WATCHDOG_LINE = "did not finish"
# Generous: a console under the sanitizers on two busy cores takes its time to come up. A start
# that shows nothing by then is stopped (its threads' stacks printed) and made once more.
START_LIMIT = 150
FROZEN_END_LIMIT = 10
LOST_END_LIMIT = 60


def _read_line(stream, timeout):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            break
        line += chunk
    return line.decode("utf-8", "replace").strip()


class XServer:
    """Xvfb on the first free display number (it picks and tells it through -displayfd)."""

    def __init__(self, folder):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [XVFB, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "xvfb.err"), "w"))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as numbers:
            number = _read_line(numbers, 60)
        assert number.isdigit(), "Xvfb gave no display number"
        self.display = ":" + number

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
        self.process.wait()


class Collector:
    def __init__(self, folder):
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(STANDINS, "collector_standin.py"), "--port", "0", "--state",
             os.path.join(folder, "collector")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        words = _read_line(self.process.stdout, 60).split()
        assert words[:2] == ["READY", "collector"], words
        self.port = int(words[2])
        self.dsn = "http://%s@127.0.0.1:%d/19" % (COLLECTOR_KEY, self.port)

    def event_items(self):
        """The "event" items of every envelope received so far."""
        with urllib.request.urlopen("http://127.0.0.1:%d/__control/requests" % self.port,
                                    timeout=30) as reply:
            requests = json.load(reply)["requests"]
        return [item for entry in requests if entry.get("kind") == "envelope"
                for item in entry["items"] if item["header"].get("type") == "event"]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def _unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Console:
    """The start-up driver on `display`, in a home folder of its own under `folder`."""

    def __init__(self, folder, display, dsn, entry):
        self.folder = folder
        self.events = os.path.join(folder, "events.jsonl")
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "runtime")
        os.makedirs(home)
        os.mkdir(runtime, 0o700)
        nothing = "http://127.0.0.1:%d" % _unused_port()
        profile = {"id": "test", "apiBaseUrl": nothing, "soketiWsHost": nothing.replace("http",
                                                                                        "ws"),
                   "casdoorEndpoint": nothing, "casdoorRedirectUri": nothing + "/callback/",
                   "openBaoUrl": nothing + "/bao", "transferSignalUrl": nothing}
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   COFFREL_DRIVER_PROFILE=json.dumps(profile), COFFREL_DRIVER_DSN=dsn,
                   COFFREL_DRIVER_ENTRY=entry, COFFREL_DRIVER_EVENTS=self.events)
        env.pop("WAYLAND_DISPLAY", None)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.home = home
        self.err_path = os.path.join(folder, "console.err")
        self.process = subprocess.Popen([DRIVER], env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(self.err_path, "w"), start_new_session=True)

    def errors(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()[-6000:]

    def event_names(self):
        if not os.path.exists(self.events):
            return []
        with open(self.events) as f:
            return [json.loads(line)["event"] for line in f if line.strip()]

    def wait_for_first_frame(self, timeout=START_LIMIT):
        """None once the window showed its first frame; otherwise why not (the process ended
        first, or it showed nothing within `timeout` seconds)."""
        deadline = time.monotonic() + timeout
        while "firstFrame" not in self.event_names():
            if self.process.poll() is not None:
                return "it ended (status %d):\n%s" % (self.process.returncode, self.errors())
            if time.monotonic() > deadline:
                return "no first frame within %d s (events %s); its threads:\n%s\n%s" % (
                    timeout, self.event_names(), self.stacks(), self.errors())
            time.sleep(0.1)
        return None

    def stacks(self):
        """Every thread's stack of the running console, as gdb prints it."""
        try:
            done = subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex",
                                   "thread apply all bt 16"], capture_output=True, text=True,
                                  errors="replace", timeout=120)
        except (OSError, subprocess.TimeoutExpired) as error:
            return "(no stacks: %s)" % error
        return done.stdout[-12000:]

    def _find(self, name):
        return [os.path.join(folder, name) for folder, folders, files in os.walk(self.home)
                if name in files or name in folders]

    def log_text(self):
        paths = self._find("coffrel-client.log")
        assert len(paths) == 1, paths
        with open(paths[0], errors="replace") as f:
            return f.read()

    def crash_files(self):
        """Every file in the crash folders: a report of this run, or an empty file that the end
        left behind without closing reporting."""
        folders = self._find("crashes")
        assert folders, "no crash folder: crash reporting did not start"
        return [os.path.join(folder, name) for folder in folders for name in os.listdir(folder)]

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()


@pytest.fixture
def run(tmp_path):
    """Starts the X server, the collector and the console; yields (x, collector, console)."""
    started = []

    def start(entry):
        collector = Collector(str(tmp_path))
        started.append(collector.stop)
        # One more start, on an X server of its own, when the first one ends or shows nothing
        # before its first frame: what these tests look at begins after it (the reason is
        # printed).
        reasons = []
        for attempt in range(2):
            folder = os.path.join(str(tmp_path), "start-%d" % attempt)
            os.mkdir(folder)
            x = XServer(folder)
            started.append(x.stop)
            console = Console(folder, x.display, collector.dsn, entry)
            started.append(console.kill)
            reason = console.wait_for_first_frame()
            if reason is None:
                return x, collector, console
            print("start %d reached no first frame: %s" % (attempt, reason))
            reasons.append(reason)
            console.kill()
            x.stop()
        pytest.fail("no start reached its first frame:\n" + "\n".join(reasons))

    yield start
    for stop in reversed(started):
        stop()


@pytest.mark.parametrize("entry", [IDLE_ENTRY, ANIMATED_ENTRY], ids=["idle", "animated"])
@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT],
                         ids=["SIGTERM", "SIGINT"])
def test_a_termination_signal_ends_the_console_on_a_frozen_display(run, entry, signal_number):
    x, collector, console = run(entry)
    x.process.send_signal(signal.SIGSTOP)
    console.process.send_signal(signal_number)
    sent = time.monotonic()
    try:
        status = console.process.wait(timeout=FROZEN_END_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail("still running %d s after the signal, on a frozen display:\n%s"
                    % (FROZEN_END_LIMIT, console.errors()))
    took = time.monotonic() - sent
    # The shutdown either finished (it never needed the display) or was ended by the watchdog,
    # with the status of the signal and a log line saying which stage held it up.
    log = console.log_text()
    if status == 0:
        assert "termination signal received" in log
    else:
        assert status == 128 + signal_number, (status, console.errors())
        assert log.count(WATCHDOG_LINE) == 1, log[-3000:]
    # Reporting was closed (its empty crash file removed) and nothing crashed.
    assert console.crash_files() == []
    assert "AddressSanitizer" not in console.errors()
    print("ended with %d after %.1f s" % (status, took))


@pytest.mark.parametrize("attempt", range(5))
def test_a_lost_display_ends_the_console_once_without_a_crash_report(run, attempt):
    x, collector, console = run(ANIMATED_ENTRY)
    x.process.kill()
    x.process.wait()
    try:
        status = console.process.wait(timeout=LOST_END_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail("still running %d s after its display went:\n%s"
                    % (LOST_END_LIMIT, console.errors()))
    errors = console.errors()
    assert status == 1, "status %d (attempt %d):\n%s" % (status, attempt, errors)
    assert "AddressSanitizer" not in errors and "runtime error" not in errors, errors
    assert console.log_text().count(LOST_DISPLAY_LINE) == 1
    # It ended where it was: no normal shutdown ran after it.
    assert "returned" not in console.event_names()
    assert console.crash_files() == []
    assert collector.event_items() == []
