"""The console program itself with and without the driver, on a real X display (xcb under Xvfb):
built with it, the console opens the user-only socket in its runtime folder once its window is
up, answers about the real main window (its web view included) and removes the socket when it
ends; built without it, the console never listens there.

Environment: COFFREL_DRIVER_CONSOLE, COFFREL_PLAIN_CONSOLE (the two programs), DISPLAY. Each run
has a folder of its own for the console's XDG folders, with the "prod" server profile, whose
addresses nothing on this machine serves, so that no sign-in starts. The crash-report address is
the demo collector's fixed port: CTest runs this with the demo's port lock.
"""

import os
import signal
import stat
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coffrel_driver import Driver  # noqa: E402
from png_image import distinct_colours, read_png  # noqa: E402

SOCKET_NAME = "coffrel-test-driver"
SINGLE_INSTANCE = "coffrel-qt-client-single-instance"


class Console:
    def __init__(self, program, folder):
        self.folder = str(folder)
        self.runtime = os.path.join(self.folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        data = os.path.join(self.folder, "data")
        os.makedirs(os.path.join(data, "quorvel", "coffrel-client"))
        with open(os.path.join(data, "quorvel", "coffrel-client", "server.ini"), "w") as f:
            f.write("[server]\nprofile=prod\n")
        env = dict(os.environ, HOME=self.folder, XDG_DATA_HOME=data,
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                   XDG_RUNTIME_DIR=self.runtime)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.err_path = os.path.join(self.folder, "console.err")
        self.env = env
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(self.err_path, "w"))
        self.socket_path = os.path.join(self.runtime, SOCKET_NAME)

    def errors(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()[-6000:]

    def wait_for_window(self, timeout=120):
        """Waits until the console's window is mapped on the display."""
        search = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 str(self.process.pid)], capture_output=True, timeout=timeout)
        assert search.returncode == 0, self.errors()

    def listening_paths(self):
        """The paths of the unix sockets this process listens on (from /proc), as bound: a
        user-only QLocalServer binds in a temporary folder and renames the socket after."""
        inodes = set()
        fd_folder = "/proc/%d/fd" % self.process.pid
        for fd in os.listdir(fd_folder):
            try:
                target = os.readlink(os.path.join(fd_folder, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
        paths = []
        with open("/proc/net/unix") as f:
            next(f)
            for line in f:
                fields = line.split()
                # Num RefCount Protocol Flags Type St Inode [Path]; flag 0x10000: listening
                if len(fields) >= 8 and fields[6] in inodes and int(fields[3], 16) & 0x10000:
                    paths.append(fields[7])
        return paths

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=120)


def _other_listening(console):
    """The sockets the console listens on besides its single-instance socket."""
    return [path for path in console.listening_paths() if not path.endswith(SINGLE_INSTANCE)]


def _started_console(program_variable, folder):
    """Starts the console named by the environment variable; kills it at the end if still running."""
    console = Console(os.environ[program_variable], folder)
    yield console
    if console.process.poll() is None:
        console.process.kill()
        console.process.wait()


@pytest.fixture
def console_with_driver(tmp_path):
    yield from _started_console("COFFREL_DRIVER_CONSOLE", tmp_path)


@pytest.fixture
def plain_console(tmp_path):
    yield from _started_console("COFFREL_PLAIN_CONSOLE", tmp_path)


def test_the_console_with_the_driver_answers_about_its_window(console_with_driver, tmp_path):
    console = console_with_driver
    deadline = time.monotonic() + 120
    while not os.path.exists(console.socket_path):
        assert console.process.poll() is None, console.errors()
        assert time.monotonic() < deadline, "no driver socket:\n" + console.errors()
        time.sleep(0.1)
    assert stat.S_IMODE(os.stat(console.socket_path).st_mode) & 0o077 == 0
    assert len(_other_listening(console)) == 1  # the driver's
    with Driver(console.socket_path) as driver:
        assert driver.ping()["pid"] == console.process.pid
        window = driver.window()
        assert window["visible"] is True and window["title"] == "Coffrel Console"
        # The sign-in face with its web view (the walk stops there: the page's items are the
        # web engine's own), the server dialog open above it, the console face not yet made.
        assert driver.wait("loginView")["width"] == window["width"]
        # The web view comes once the window has shown its first frame.
        assert driver.wait("signInWebView", timeout=60)["visible"] is True
        assert len(driver.find("signInWebView")) == 1
        assert driver.wait("serverSelectDialog")["visible"] is True
        assert driver.find("consoleFace") == []
        assert driver.property("loginView", "objectName") == "loginView"
        shot = str(tmp_path / "console.png")
        grabbed = driver.grab(shot)
        width, height, _ = read_png(shot)
        assert (width, height) == (grabbed["width"], grabbed["height"])
        assert (width, height) == (window["width"], window["height"])
        assert distinct_colours(shot) > 8
        # A second start only hands its arguments to this console and ends; the driver of this
        # one keeps its socket.
        second = subprocess.run([os.environ["COFFREL_DRIVER_CONSOLE"]], env=console.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        assert second.returncode == 0, second.stderr[-3000:]
        assert driver.ping()["pid"] == console.process.pid
    with Driver(console.socket_path) as driver:
        assert driver.ping()["pid"] == console.process.pid
    assert console.stop() == 0, console.errors()
    assert not os.path.exists(console.socket_path)


def test_the_console_without_the_driver_never_listens_for_it(plain_console):
    console = plain_console
    console.wait_for_window()
    # The driver would listen within the first turns of the event loop, which has drawn the
    # window by now; a few seconds more leave room for a slow machine.
    time.sleep(5)
    assert console.process.poll() is None, console.errors()
    listening = console.listening_paths()
    assert any(path.endswith(SINGLE_INSTANCE) for path in listening), \
        listening  # the check sees the console's own socket
    assert _other_listening(console) == []
    assert SOCKET_NAME not in os.listdir(console.runtime)
    assert console.stop() == 0, console.errors()
