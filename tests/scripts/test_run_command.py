"""scripts/run.sh --no-build on the display of xvfb-run, with HOME a temporary folder and no XDG
folders set: the program Coffrel shows its window and reaches its sign-in page against the
stand-ins on the fixed ports of the "test" profile, keeps its folders inside the demo's state
folder, and ending the console stops every process the command started; the console itself ends
with status 0.

COFFREL_RUN_PROGRAM names the console program."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(os.environ["COFFREL_SOURCE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "standins"))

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

    def until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                match = re.search(pattern, line)
                if match:
                    return match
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
