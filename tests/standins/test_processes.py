"""processes.py: a recorded process is the one started at the recorded time, not whatever
process has its id now."""

import signal
import subprocess
import sys
import time

from processes import Process, own, process, running, signal_if_running


def test_a_process_runs_until_it_ends_and_a_zombie_has_ended():
    child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"],
                             stdin=subprocess.PIPE)
    recorded = process(child.pid)
    assert recorded is not None and recorded.pid == child.pid
    assert running(recorded)
    child.stdin.close()
    # Ended but not reaped: its id still names it, as a zombie.
    while running(recorded):
        time.sleep(0.01)
    assert process(child.pid) is not None
    assert not running(recorded)
    assert not signal_if_running(recorded, signal.SIGKILL)
    child.wait()
    assert not running(recorded)


def test_an_id_that_names_a_later_process_is_not_the_recorded_one():
    me = own()
    assert running(me)
    # This very id, started at another time: a process that had the id before this one.
    earlier = Process(me.pid, me.start - 1)
    assert not running(earlier)
    # Were it taken for this process, the signal would end the test run.
    assert not signal_if_running(earlier, signal.SIGKILL)
    assert signal_if_running(me, 0)


def test_an_id_no_process_has():
    assert process(2 ** 22 + 1) is None  # above any pid_max
    assert not running(Process(2 ** 22 + 1, 0))
