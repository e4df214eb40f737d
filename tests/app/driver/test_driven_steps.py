"""The driven runs' steps (check_mode.py: act, click, press, type_into) against a console that
loses input: a click or key it did not take is given again, a bounded number of times, each
repeat logged; one it took is never given twice, however late its effect; a step whose effect
never comes fails naming the step.

The console here is a stand-in for the driver's client: its controls take or lose each input as
the case says, and show their effects at once or only after some looks."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mode  # noqa: E402
from check_mode import CheckFailed  # noqa: E402


@pytest.fixture(autouse=True)
def quick(monkeypatch):
    # How long an effect is waited for before its input is given again: every effect here
    # comes with its input, or after a number of looks, never after a time. A step's whole
    # wait stays long, as a busy machine needs it; only the failing steps shorten theirs.
    monkeypatch.setattr(check_mode, "TAKEN_WITHIN", 0.2)
    monkeypatch.setattr(check_mode, "STEP_TIMEOUT", 60)
    monkeypatch.setattr(check_mode, "REPEATED", [])


class Console:
    """Controls by name, each {"visible", "enabled", "text", "x", "y", "width", "height"} plus
    properties. Inputs (clicks, keys, texts) are counted from 0 as they come: those in `lost` are
    dropped, and so is every one from `lost_from` on."""

    def __init__(self, lost=(), lost_from=None):
        self.lost = set(lost)
        self.lost_from = lost_from
        self.inputs = 0
        self.controls = {}
        self.clicks = []
        self.keys = []
        self.typed = []
        self.focus = None
        self.on_click = {}

    def add(self, name, text=None, **properties):
        control = {"visible": True, "enabled": True, "text": text, "x": 10, "y": 10,
                   "width": 100, "height": 20, "properties": dict(properties)}
        self.controls[name] = control
        return control

    def taken(self):
        number = self.inputs
        self.inputs += 1
        return number not in self.lost and (self.lost_from is None or number < self.lost_from)

    # What check_mode asks of a driver.

    def find(self, name):
        control = self.controls.get(name)
        return [{k: v for k, v in control.items() if k != "properties"}] if control else []

    def first(self, name):
        found = [i for i in self.find(name) if i["visible"]]
        return found[0] if found else None

    def property(self, name, prop, index=0):
        control = self.controls[name]
        if prop == "activeFocus":
            return self.focus == name
        if prop == "text":
            return control["text"]
        return control["properties"][prop]

    def click(self, item):
        name = next(n for n, c in self.controls.items() if c["x"] == item["x"]
                    and c["y"] == item["y"] and c["visible"])
        self.clicks.append(name)
        if self.taken():
            self.on_click.get(name, lambda: None)()

    def key(self, keysym):
        self.keys.append(keysym)
        if keysym == "ctrl+a":
            if self.taken() and self.focus:
                self.controls[self.focus]["selected"] = True
            return
        if self.taken() and keysym == "Escape" and "dialog" in self.controls:
            self.controls["dialog"]["visible"] = False

    def type_text(self, text):
        self.typed.append(text)
        if not self.focus:
            return
        field = self.controls[self.focus]
        kept = text if self.taken() else text[: len(text) // 2]  # part of it lost
        if field.pop("selected", False):
            field["text"] = kept
        else:
            field["text"] = (field["text"] or "") + kept


@pytest.mark.parametrize("lost,clicks,repeated", [
    ((), 1, 0),  # taken at once
    ((0, 1), 3, 2),  # two clicks lost: two repeats, then its effect
    ((0, 1, 2), 4, 3),  # as many lost as may be repeated: the last repeat takes
])
def test_a_lost_click_is_given_again_until_its_effect_shows(lost, clicks, repeated):
    console = Console(lost=lost)
    option = console.add("userOption", selected=False)
    console.on_click["userOption"] = lambda: option["properties"].update(selected=True)
    assert check_mode.click(console, "the user chosen as cost bearer",
                            lambda: console.first("userOption"),
                            lambda: check_mode.shown_property(console, "userOption", "selected"))
    assert console.clicks == ["userOption"] * clicks
    assert check_mode.REPEATED == ["the user chosen as cost bearer"] * repeated
    assert check_mode.repeated_inputs().startswith("inputs given again") == (repeated > 0)


def test_a_click_never_taken_fails_naming_its_step_after_the_last_repeat():
    console = Console(lost_from=0)
    console.add("userOption", selected=False)
    with pytest.raises(CheckFailed, match="the user chosen as cost bearer"):
        check_mode.click(console, "the user chosen as cost bearer",
                         lambda: console.first("userOption"),
                         lambda: check_mode.shown_property(console, "userOption", "selected"),
                         timeout=0.5)
    assert console.clicks == ["userOption"] * (check_mode.REPEATS + 1)


def test_a_missing_control_fails_naming_the_step_without_any_input():
    console = Console()
    with pytest.raises(CheckFailed, match="the control of the create button"):
        check_mode.click(console, "the create button", lambda: console.first("createButton"),
                         lambda: True, timeout=0.5)
    assert console.clicks == []


@pytest.mark.parametrize("busy", [True, False])
def test_a_taken_click_whose_effect_is_late_is_never_given_twice(busy):
    """The create button: pressed, it goes busy (or its dialog closes), and the creation it
    sends arrives late; a second press would create a second domain."""
    console = Console()
    button = console.add("createButton")
    looks = []

    def press_taken():
        if busy:
            button["enabled"] = False
        else:
            button["visible"] = False

    def created():
        # Comes on the fifth look after the press, whatever the time.
        looks.append(1)
        return len(looks) >= 5

    console.on_click["createButton"] = press_taken
    assert check_mode.click(console, "the create button pressed",
                            lambda: [i for i in check_mode.visible(console, "createButton")
                                     if i["enabled"]],
                            created, taken_within=0.01)
    assert console.clicks == ["createButton"]
    assert check_mode.REPEATED == []


def test_a_key_is_pressed_again_only_while_what_it_closes_shows():
    console = Console(lost=[0])
    console.add("dialog")
    check_mode.press(console, "the dialog closed by Escape", "Escape",
                     lambda: not console.first("dialog"), target=lambda: console.first("dialog"))
    assert console.keys == ["Escape", "Escape"]
    assert check_mode.REPEATED == ["the dialog closed by Escape"]


# The inputs of one typing, in their order: the click into the field, ctrl+a, the text.
@pytest.mark.parametrize("lost,typed", [
    ((), 1),  # all taken at once
    ((0,), 1),  # the click lost: clicked again before anything is typed
    ((1,), 2),  # the select-all lost: the text added to what the field held, typed again over it
    ((2,), 2),  # the text lost in part: typed again over it
    ((0, 2, 3, 4), 2),  # the click, then the text and the next click and select-all
])
def test_typing_is_repeated_until_the_field_holds_exactly_the_text(lost, typed):
    console = Console(lost=lost)
    field = console.add("nameInput", text="old")
    console.on_click["nameInput"] = lambda: setattr(console, "focus", "nameInput")
    check_mode.type_into(console, "the domain's name", "nameInput", "E2E_Domain")
    assert field["text"] == "E2E_Domain"
    assert len(console.typed) == typed
    # Every text was typed into the field with the focus, never elsewhere.
    assert console.focus == "nameInput"
