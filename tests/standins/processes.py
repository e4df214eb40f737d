"""Processes the runs started, named by their id and their start time.

A process id alone does not name a process for long: once a process ended and was reaped, the
system gives its id to a later process, and ids wrap at /proc/sys/kernel/pid_max (32 768 by
default), which a busy test run reaches in minutes. A check that a recorded process ended, or
a clean-up that kills what is left, must not take an unrelated process that got the id since
for the recorded one: each is recorded as a Process, the id with the start time the system
gave it (/proc/<id>/stat, field 22, in clock ticks since boot), which no later process with
that id has."""

import os
from typing import NamedTuple, Optional


class Process(NamedTuple):
    pid: int
    start: int


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (the first is the state), or None
    when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            text = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return text.rsplit(")", 1)[1].split()


def process(pid) -> Optional[Process]:
    """The process that has this id now, or None when none has."""
    fields = _stat_fields(pid)
    if fields is None:
        return None
    # Field 22 of the whole line is the 20th after the command name.
    return Process(int(pid), int(fields[19]))


def own() -> Process:
    return process(os.getpid())


def running(recorded: Process) -> bool:
    """The recorded process still runs: its id names a process started at the recorded time
    that has not ended (a child that ended but was not reaped yet has ended)."""
    fields = _stat_fields(recorded.pid)
    return fields is not None and int(fields[19]) == recorded.start and fields[0] != "Z"


def signal_if_running(recorded: Process, signal_number) -> bool:
    """Sends the signal when the recorded process still runs; whether it was sent."""
    if not running(recorded):
        return False
    try:
        os.kill(recorded.pid, signal_number)
    except ProcessLookupError:
        return False
    return True
