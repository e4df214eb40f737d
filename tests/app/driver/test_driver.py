"""The test driver over its socket, through the Python client: a Qt Quick program with the driver
(app_driver_host) loads DriverFixture.qml, and each test asks it what a test of the console would.

Environment: COFFREL_DRIVER_HOST (the program), QT_QPA_PLATFORM (offscreen, or xcb under Xvfb,
where the pointer tests run too).
"""

import json
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coffrel_driver import Driver, DriverError  # noqa: E402
from png_image import distinct_colours, pixel, read_png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "DriverFixture.qml")
WEB_FIXTURE = os.path.join(HERE, "DriverWebFixture.qml")
ON_X = os.environ.get("QT_QPA_PLATFORM") == "xcb"
WINDOW = {"x": 40, "y": 30, "width": 400, "height": 300}


class Host:
    def __init__(self, folder, fixture=FIXTURE, web=False):
        self.runtime = os.path.join(folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket_path = os.path.join(self.runtime, "coffrel-test-driver")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, QT_QUICK_BACKEND="software")
        arguments = [os.environ["COFFREL_DRIVER_HOST"], fixture]
        if web:
            # The web engine's own library ends with a new/delete mismatch under the sanitizers,
            # as in the console's runs; as root its sandbox cannot start.
            arguments.insert(1, "--web")
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":new_delete_type_mismatch=0"
            env["HOME"] = folder
            if os.geteuid() == 0:
                env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.stderr = open(os.path.join(folder, "host.err"), "w+")
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stderr=self.stderr,
                                        env=env)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.socket_path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the host did not start its driver:\n" + self.errors())
            time.sleep(0.05)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def stop(self):
        """Closes the host's input, which ends it; returns its exit status."""
        self.process.stdin.close()
        return self.process.wait(timeout=60)


@pytest.fixture(scope="module")
def host():
    with tempfile.TemporaryDirectory() as folder:
        started = Host(folder)
        yield started
        if started.process.poll() is None:
            assert started.stop() == 0, started.errors()


@pytest.fixture
def driver(host):
    with Driver(host.socket_path) as client:
        client.wait("plainButton")
        yield client


def test_ping_names_the_program(host, driver):
    assert driver.ping() == {"ok": True, "pid": host.process.pid}


def test_window_is_the_main_window_in_screen_coordinates(driver):
    window = driver.window()
    assert window["visible"] is True
    assert window["title"] == "Driver fixture"
    assert (window["width"], window["height"]) == (WINDOW["width"], WINDOW["height"])
    if ON_X:  # offscreen windows keep their position too, but only X makes it mean anything
        assert (window["x"], window["y"]) == (WINDOW["x"], WINDOW["y"])


# name -> [(visible, enabled, text)] of every item with that name, in scene order
FIND_CASES = [
    ("plainButton", [(True, True, "Press me")]),
    ("box", [(True, True, None)]),
    ("hiddenInside", [(False, True, None)]),       # visible itself, inside a hidden parent
    ("disabledButton", [(True, False, "Off")]),
    ("row", [(True, True, "a"), (True, True, "b"), (True, True, "c")]),
    ("fixturePopup", [(True, True, None)]),        # a popup: its visual root
    ("popupText", [(True, True, "Inside the popup")]),
    ("closedPopup", [(False, True, None)]),
    ("closedPopupText", [(False, True, "Never shown")]),
    ("otherWindowText", [(True, True, "Elsewhere")]),  # another top-level window
    ("idleTimer", []),                              # not an item
    ("noSuchName", []),
]


@pytest.mark.parametrize("name,expected", FIND_CASES, ids=[c[0] for c in FIND_CASES])
def test_find_reports_every_named_item(driver, name, expected):
    items = driver.find(name)
    assert [(i["visible"], i["enabled"], i["text"]) for i in items] == expected


def test_find_gives_screen_coordinates_and_sizes(driver):
    window = driver.window()
    button = driver.find("plainButton")[0]
    assert (button["x"] - window["x"], button["y"] - window["y"]) == (10, 20)
    assert (button["width"], button["height"]) == (120, 40)
    popup = driver.find("fixturePopup")[0]
    assert (popup["x"] - window["x"], popup["y"] - window["y"]) == (100, 180)
    assert (popup["width"], popup["height"]) == (150, 80)
    inside = driver.find("popupText")[0]
    assert (inside["x"] - popup["x"], inside["y"] - popup["y"]) == (5, 6)
    assert [r["y"] - window["y"] for r in driver.find("row")] == [20, 40, 60]


def test_first_and_wait_take_visible_items_only(driver):
    assert driver.first("plainButton")["text"] == "Press me"
    assert driver.first("hiddenInside") is None
    assert driver.wait("row", text="b", timeout=5)["text"] == "b"
    with pytest.raises(TimeoutError, match="hiddenInside"):
        driver.wait("hiddenInside", timeout=0.3)


# (name, property, index, value)
PROPERTY_CASES = [
    ("box", "width", 0, 50),
    ("box", "ratio", 0, 0.5),
    ("box", "color", 0, "#ff0000"),
    ("box", "list", 0, [1, "two", {"three": 3}]),
    ("row", "text", 2, "c"),
    ("plainButton", "font.bold", 0, False),   # a grouped property
    ("idleTimer", "interval", 0, 100000),     # not an item, still named
    ("fixturePopup", "opened", 0, True),
]


@pytest.mark.parametrize("name,prop,index,value", PROPERTY_CASES,
                         ids=["%s.%s[%d]" % c[:3] for c in PROPERTY_CASES])
def test_property_reads_values_as_json(driver, name, prop, index, value):
    assert driver.property(name, prop, index) == value


@pytest.mark.parametrize("request_, error", [
    ({"cmd": "property", "name": "box", "property": "noSuchProperty"}, "no property"),
    ({"cmd": "property", "name": "row", "property": "text", "index": 3}, "index 3"),
    ({"cmd": "property", "name": "row", "property": "text", "index": -1}, "index"),
    ({"cmd": "property", "name": "row", "property": "text", "index": "1"}, "index"),
    ({"cmd": "property", "name": "box"}, "property"),
    ({"cmd": "find"}, "name"),
    ({"cmd": "find", "name": 5}, "name"),
    ({"cmd": "grab", "path": "relative.png"}, "absolute"),
    ({"cmd": "grab", "path": "/proc/no-such-folder/x.png"}, "could not write"),
    ({"cmd": "launch"}, "unknown command"),
    ({"name": "box"}, "cmd"),
], ids=["unknown-property", "index-past-end", "negative-index", "text-index", "no-property",
        "no-name", "name-not-text", "relative-path", "unwritable", "unknown-command", "no-cmd"])
def test_bad_requests_fail_and_the_connection_survives(driver, request_, error):
    answer = driver.request_line(json.dumps(request_).encode())
    assert answer["ok"] is False
    assert error in answer["error"]
    with pytest.raises(DriverError):
        driver.request(request_)
    assert driver.ping()["ok"] is True


@pytest.mark.parametrize("line", [b"{not json", b"[1, 2]", b"\"ping\"", b"", b"\xff\xfe"])
def test_malformed_lines_fail_and_the_connection_survives(driver, line):
    answer = driver.request_line(line)
    assert answer["ok"] is False and "malformed" in answer["error"]
    assert driver.ping()["ok"] is True


def test_overlong_request_is_refused_once_and_dropped(host):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as raw:
        raw.settimeout(10)
        raw.connect(host.socket_path)
        raw.sendall(b"x" * (200 * 1024))
        raw.sendall(b"yyy\n" + b'{"cmd":"ping"}\n')
        answers = b""
        while answers.count(b"\n") < 2:
            chunk = raw.recv(65536)
            assert chunk, "connection closed"
            answers += chunk
        first, second = [json.loads(line) for line in answers.splitlines()[:2]]
        assert first["ok"] is False and "longer than" in first["error"]
        assert second == {"ok": True, "pid": host.process.pid}


def test_two_clients_are_answered_side_by_side(host, driver):
    with Driver(host.socket_path) as other:
        assert other.find("row")[1]["text"] == "b"
        assert driver.find("row")[0]["text"] == "a"
        assert other.ping() == driver.ping()


def test_grab_writes_a_drawn_png_of_the_window(driver, tmp_path):
    path = tmp_path / "shots" / "fixture.png"   # the folder is made
    answer = driver.grab(str(path))
    width, height, rows = read_png(str(path))
    assert (answer["width"], answer["height"]) == (width, height)
    assert (width, height) == (WINDOW["width"], WINDOW["height"])
    channels = len(rows[0]) // width
    assert pixel(rows, 2, height - 2, channels) == (0x20, 0x40, 0x80)  # the window's colour
    box = driver.find("box")[0]
    window = driver.window()
    assert pixel(rows, box["x"] - window["x"] + 25, box["y"] - window["y"] + 15,
                 channels) == (0xFF, 0, 0)
    assert distinct_colours(str(path)) > 8


def test_socket_is_for_the_user_only(host):
    mode = os.stat(host.socket_path).st_mode
    assert stat.S_ISSOCK(mode)
    assert mode & 0o077 == 0, oct(mode)


def _poll(read, expected, timeout=10):
    deadline = time.monotonic() + timeout
    value = read()
    while value != expected and time.monotonic() < deadline:
        time.sleep(0.1)
        value = read()
    return value


@pytest.mark.skipif(not ON_X, reason="the real pointer needs an X display (xcb under Xvfb)")
def test_pointer_and_keyboard_reach_the_items_the_driver_names(driver):
    clicks = int(driver.property("clickCount", "text"))
    driver.click(driver.first("plainButton"))
    assert _poll(lambda: driver.property("clickCount", "text"), str(clicks + 1)) == str(clicks + 1)
    driver.click(driver.first("disabledButton"))  # a disabled button takes no click
    driver.click(driver.first("entryField"))
    driver.type_text("Hello, 1")
    driver.key("BackSpace")
    assert _poll(lambda: driver.property("entryField", "text"), "Hello, ") == "Hello, "
    assert driver.property("clickCount", "text") == str(clicks + 1)


def test_a_web_page_is_part_of_the_grab(tmp_path):
    web = Host(str(tmp_path), WEB_FIXTURE, web=True)
    try:
        with Driver(web.socket_path) as driver:
            window = driver.window()
            page = driver.wait("page")
            assert (page["width"], page["height"]) == (200, 120)
            assert _poll(lambda: driver.property("page", "loadProgress"), 100, 60) == 100
            shot = str(tmp_path / "web.png")
            centre = (page["x"] - window["x"] + 100, page["y"] - window["y"] + 90)

            def page_colour():
                driver.grab(shot)
                _, _, rows = read_png(shot)
                return pixel(rows, centre[0], centre[1], len(rows[0]) // window["width"])

            # The page is drawn a moment after it loaded.
            assert _poll(page_colour, (0, 0xC0, 0), 60) == (0, 0xC0, 0)
            _, _, rows = read_png(shot)
            assert pixel(rows, 10, 10, len(rows[0]) // window["width"]) == (0xFF, 0xFF, 0xFF)
        assert web.stop() == 0, web.errors()
    finally:
        if web.process.poll() is None:
            web.process.kill()
            web.process.wait()


def test_ending_the_program_removes_its_socket(tmp_path):
    # A host of its own: the shared one serves the other tests until the module ends.
    own = Host(str(tmp_path))
    with Driver(own.socket_path) as client:
        assert client.ping()["pid"] == own.process.pid
    assert own.stop() == 0, own.errors()
    assert not os.path.exists(own.socket_path)
