"""The memory benchmark's step that opens a domain from the long sidebar (memory_bench.py:
open_domain_row): the scroll bar is dragged until the row is in the view, and the row is then
clicked where the console takes the click, so that its page opens at the first click.

The console here is a stand-in for the driver's client with the sidebar's geometry as the
console draws it: the list's view (the navigation area, which clips its rows) above the user's
line, rows 32 pixels high of which only those in and near the view exist, and a scroll bar that
moves the list as the pointer drags it (a pixel of the bar moves a thousand rows by about 52
pixels). A click is taken by the row under the pointer only where the row shows, inside the
view; the real Driver.click chooses the pixel."""

import math
import os
import sys
import time
import types
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[2] / "bench" / "app"))
import check_mode  # noqa: E402
import memory_bench  # noqa: E402
from check_mode import CheckFailed  # noqa: E402
from coffrel_driver import Driver  # noqa: E402

# The navigation area on the screen (the list's view), the rows' and their names' columns, and
# where the first row lies below the top of the list (its section's header above it).
VIEW = {"x": 1, "y": 116, "width": 230, "height": 620}
SIDEBAR = {"x": 0, "y": 0, "width": 232, "height": 801}
ROW_X, ROW_WIDTH = 29, 194
NAME_X, NAME_WIDTH = 53, 162
ROW_HEIGHT = 32
FIRST_ROW = 40
# Rows kept beyond each edge of the view.
MARGIN = 8
BAR_WIDTH = 6


def shown(item):
    return dict(item, visible=True, enabled=True)


class SidebarConsole:
    def __init__(self, count, content_y=0.0):
        self.names = [f"Bench_Domain_{n:04d}" for n in range(count)]
        self.content_height = FIRST_ROW + 4 + ROW_HEIGHT * count
        self.content_y = float(content_y)
        self.pointer = (0, 0)
        self.held = None  # the scroll bar's grip offset while the button is down on it
        self.clicks = []
        self.opened = []

    # The scroll bar, as a bar of the view's height whose handle is the view's share of the list.

    def size(self):
        return min(1.0, VIEW["height"] / self.content_height)

    def position(self):
        return self.content_y / self.content_height

    def position_at(self, y):
        return (y - VIEW["y"]) / VIEW["height"]

    def on_bar(self, x, y):
        return (VIEW["x"] + VIEW["width"] - BAR_WIDTH <= x < VIEW["x"] + VIEW["width"]
                and VIEW["y"] <= y < VIEW["y"] + VIEW["height"])

    def _xdotool(self, command, *args):
        if command == "mousemove":
            self.pointer = (int(args[-2]), int(args[-1]))
            if self.held is not None:
                position = self.position_at(self.pointer[1]) - self.held
                position = min(1.0 - self.size(), max(0.0, position))
                self.content_y = position * self.content_height
        elif command == "mousedown":
            if self.on_bar(*self.pointer):
                grip = self.position_at(self.pointer[1]) - self.position()
                self.held = grip if 0 <= grip <= self.size() else self.size() / 2
        elif command == "mouseup":
            self.held = None
        elif command == "click":
            self.take_click()
        else:
            raise AssertionError(f"unexpected xdotool {command} {args}")

    # The rows.

    def row_top(self, index):
        return VIEW["y"] + FIRST_ROW + ROW_HEIGHT * index - self.content_y

    def built(self):
        top = self.content_y - FIRST_ROW
        first = max(0, math.floor(top / ROW_HEIGHT) - MARGIN)
        last = min(len(self.names), math.ceil((top + VIEW["height"]) / ROW_HEIGHT) + MARGIN)
        return range(first, last)

    def take_click(self):
        x, y = self.pointer
        self.clicks.append((x, y))
        if not (VIEW["x"] <= x < VIEW["x"] + VIEW["width"]
                and VIEW["y"] <= y < VIEW["y"] + VIEW["height"]):
            return
        for index in self.built():
            top = self.row_top(index)
            if ROW_X <= x < ROW_X + ROW_WIDTH and top <= y < top + ROW_HEIGHT:
                self.opened.append(self.names[index])

    # The driver's client.

    click = Driver.click
    first = Driver.first

    def find(self, name):
        if name == "navigation":
            return [shown(VIEW)]
        if name == "sidebar":
            return [shown(SIDEBAR)]
        if name == "securityDomainDetail":
            return [shown({"x": 232, "y": 0, "width": 842, "height": 801})] if self.opened else []
        if name == "domainRow":
            return [shown({"x": ROW_X, "y": self.row_top(i), "width": ROW_WIDTH,
                           "height": ROW_HEIGHT, "text": None}) for i in self.built()]
        if name == "nameText":
            names = [shown({"x": NAME_X, "y": self.row_top(i), "width": NAME_WIDTH,
                            "height": ROW_HEIGHT, "text": self.names[i]}) for i in self.built()]
            if self.opened:
                names.append(shown({"x": 256, "y": 28, "width": 300, "height": 32,
                                    "text": self.opened[-1]}))
            return names
        return []


@pytest.fixture(autouse=True)
def quick(monkeypatch):
    # The drag's pauses let the console draw; here it draws at once.
    monkeypatch.setattr(memory_bench, "time", types.SimpleNamespace(
        sleep=lambda seconds: None, monotonic=time.monotonic))
    monkeypatch.setattr(check_mode, "TAKEN_WITHIN", 0.2)
    monkeypatch.setattr(check_mode, "STEP_TIMEOUT", 1)
    monkeypatch.setattr(check_mode, "REPEATED", [])


# The list's first row lies at 156 on the screen; the bar's first pixels move nothing (the
# handle is gripped at its middle). Rows 37 and 465 of 1 000 come into the view at the bottom
# edge with their centres 0.21 and 0.43 pixels above it: the pixel of that centre is the first
# one below the view, where the click does not reach the row.
@pytest.mark.parametrize("count, index, content_y", [
    pytest.param(1000, 3, 0, id="in the view at once"),
    pytest.param(1000, 17, 0, id="the last row wholly in the view at the list's top"),
    pytest.param(1000, 18, 0, id="cut off at the bottom edge at the list's top"),
    pytest.param(1000, 37, 0, id="first seen with its centre 0.21 pixels above the edge"),
    pytest.param(1000, 465, 0, id="first seen with its centre 0.43 pixels above the edge"),
    pytest.param(1000, 60, 0, id="further down"),
    pytest.param(1000, 5, 210, id="cut off at the top edge of a scrolled list"),
    pytest.param(1000, 999, 0, id="the list's last row"),
    pytest.param(5, 4, 0, id="a short list"),
])
def test_the_row_opens_its_page_at_the_first_click(count, index, content_y):
    console = SidebarConsole(count, content_y)
    name = console.names[index]
    memory_bench.open_domain_row(console, name)
    assert console.opened == [name]
    assert len(console.clicks) == 1, console.clicks
    assert check_mode.REPEATED == []
    x, y = console.clicks[0]
    top = console.row_top(index)
    assert VIEW["y"] <= top and top + ROW_HEIGHT <= VIEW["y"] + VIEW["height"], \
        f"row {index} at {top} when clicked"
    assert top <= y < top + ROW_HEIGHT


def test_a_row_the_list_does_not_hold_fails_naming_it():
    console = SidebarConsole(1000)
    with pytest.raises(CheckFailed, match="the sidebar shows no 'Another Domain'"):
        memory_bench.open_domain_row(console, "Another Domain")
    assert console.clicks == []
    # The drag went down the whole bar and let go of it.
    assert console.held is None
    assert console.content_y == pytest.approx(console.content_height - VIEW["height"])


if __name__ == "__main__":
    sys.exit(pytest.main([os.path.abspath(__file__), "-q"]))
