"""The console of the run command (scripts/run.sh), followed across its own restarts.

    run-console.py PROGRAM

Starts PROGRAM (the console) and returns when no console of the run is left, with the exit
status of the last one that ended (128 + the signal when a signal ended it).

A server switch restarts the console: it starts its own executable again, detached ("--server-
switched", in a session of its own), and ends with 0. This process makes itself the subreaper of
what it starts (prctl PR_SET_CHILD_SUBREAPER), so that such a detached process becomes its child
when the console that started it ends, instead of going to init. A console of the run is the
program it started, or a process that became its child this way and runs the same executable; any
number of restarts in a row are followed. Other
processes that come to it (the web engine's helpers of a console that ended, a browser a
desktop link started) are reaped when they end, and neither keep the run going nor are stopped.

SIGTERM, SIGINT or SIGHUP stops every console of the run with SIGTERM (a restarted one, in a
session of its own, never gets the terminal's Ctrl+C), and with SIGKILL the ones still running
STOP_SECONDS later; it returns once none is left, with 128 + the signal. A console is signalled
only while it is an unreaped child of this process, named by its id and start time.

Lines on stdout, one per event:
    run.sh: console pid <pid>
    run.sh: the console restarted itself as pid <pid>; the stand-ins stay up while it runs
    run.sh: console pid <pid> ended (exit status <status>)
"""

import ctypes
import ctypes.util
import fcntl
import os
import select
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "standins"))

from processes import process, running, signal_if_running  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
# How long consoles told to stop may take for their shutdown (the crash-report flush alone may
# take 5 s, and the console's own watchdog ends a stuck shutdown within seconds).
STOP_SECONDS = 60


def say(text):
    try:
        print(f"run.sh: {text}", flush=True)
    except OSError:  # nobody reads the output any more: the consoles are still followed
        pass


def become_subreaper():
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        say(f"cannot follow a console that restarts itself (prctl: "
            f"{os.strerror(ctypes.get_errno())})")


def executable(pid):
    """The path of the program the process runs ("" when unknown); a file replaced since it
    started (a rebuild) still names its path."""
    try:
        path = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""
    return path.removesuffix(" (deleted)")


def children():
    """The running processes whose parent is this one."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me:
            child = process(int(entry))
            if child is not None and running(child):
                found.append(child)
    return found


def exit_status(status):
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


class Follower:
    def __init__(self, program):
        self.program = program
        self.path = os.path.realpath(program)
        self.first = None
        self.consoles = set()  # the consoles of the run that run
        self.status = 0  # of the last console that ended
        self.stop_signal = None
        self.told = {}  # console -> the signal it was sent
        self.deadline = None

    def start(self):
        pid = os.posix_spawn(self.program, [self.program], os.environ,
                             setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
        self.first = process(pid)
        self.consoles.add(self.first)
        say(f"console pid {pid}")

    def is_console(self, child):
        return child == self.first or executable(child.pid) == self.path

    def reap(self):
        """Reaps every child that ended; a console's end is reported and its status kept."""
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            ended = [c for c in self.consoles if c.pid == pid]
            for console in ended:
                self.consoles.discard(console)
                self.told.pop(console, None)
                self.status = exit_status(status)
                say(f"console pid {pid} ended (exit status {self.status})")

    def adopt(self):
        """Takes the consoles that became children since (a restart) into the run."""
        for child in children():
            if child not in self.consoles and self.is_console(child):
                self.consoles.add(child)
                say(f"the console restarted itself as pid {child.pid}; the stand-ins stay up "
                    "while it runs")

    def tell(self):
        """While stopping: SIGTERM to each console not told yet, SIGKILL once the time is up."""
        if self.stop_signal is None:
            return
        if self.deadline is None:
            self.deadline = time.monotonic() + STOP_SECONDS
        late = time.monotonic() >= self.deadline
        for console in self.consoles:
            wanted = signal.SIGKILL if late else signal.SIGTERM
            if self.told.get(console) in (wanted, signal.SIGKILL):
                continue
            if wanted == signal.SIGKILL:
                say(f"console pid {console.pid} did not end within {STOP_SECONDS} s; killing it")
            if signal_if_running(console, wanted):
                self.told[console] = wanted

    def run(self):
        wake_read, wake_write = os.pipe()
        for fd in (wake_read, wake_write):
            fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        signal.set_wakeup_fd(wake_write)

        def stop(signum, frame):
            if self.stop_signal is None:
                self.stop_signal = signum

        signal.signal(signal.SIGCHLD, lambda signum, frame: None)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, stop)
        become_subreaper()
        self.start()
        while True:
            self.reap()
            self.adopt()
            self.tell()
            if not self.consoles:
                break
            timeout = None
            if self.deadline is not None:
                timeout = max(0.0, self.deadline - time.monotonic()) + 0.1
            select.select([wake_read], [], [], timeout)
            try:
                while os.read(wake_read, 512):
                    pass
            except BlockingIOError:
                pass
        return 128 + self.stop_signal if self.stop_signal is not None else self.status



def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    return Follower(argv[1]).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
