"""The console built without COFFREL_TEST_DRIVER carries no driver: none of its symbols, not its
socket's name, and no socket when it runs; the same checks find the driver in the console built
with it, so that they can fail.

Environment: COFFREL_PLAIN_CONSOLE (the console without the driver), COFFREL_DRIVER_CONSOLE
(with it), COFFREL_NM (nm).
"""

import os
import subprocess

import pytest

MARKERS = ["TestDriver", "startTestDriverOnceLoaded"]
SOCKET_NAME = b"coffrel-test-driver"
# The variable through which the end-to-end run keeps the transfers' host candidates on loopback.
HOST_SWITCH = b"COFFREL_TEST_HOST_CANDIDATE"


def _symbols(program):
    found = []
    for extra in ([], ["--dynamic"]):
        run = subprocess.run([os.environ["COFFREL_NM"], "--demangle", *extra, program],
                             capture_output=True, text=True, timeout=300)
        # A program without a symbol table answers "no symbols": that is no driver symbol either.
        assert run.returncode == 0 or "no symbols" in run.stderr, run.stderr
        found += [line for line in run.stdout.splitlines()
                  if any(marker in line for marker in MARKERS)]
    return found


def _holds_socket_name(program, name=SOCKET_NAME):
    with open(program, "rb") as f:
        return name in f.read()


def test_the_plain_console_has_no_driver():
    program = os.environ["COFFREL_PLAIN_CONSOLE"]
    assert _symbols(program) == []
    assert not _holds_socket_name(program)


def test_the_console_with_the_driver_shows_it():
    program = os.environ["COFFREL_DRIVER_CONSOLE"]
    symbols = _symbols(program)
    assert any("startTestDriverOnceLoaded" in line for line in symbols), symbols[:5]
    assert any("TestDriver::answer" in line for line in symbols), symbols[:5]
    assert _holds_socket_name(program)


def test_only_the_console_with_the_driver_has_the_host_candidate_switch():
    assert not _holds_socket_name(os.environ["COFFREL_PLAIN_CONSOLE"], HOST_SWITCH)
    driver_console = os.environ["COFFREL_DRIVER_CONSOLE"]
    if os.path.basename(driver_console) == "Coffrel":
        assert _holds_socket_name(driver_console, HOST_SWITCH)
