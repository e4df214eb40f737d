"""The recording URL handler of the run command's check mode: the program of a desktop entry
that the check makes the default handler for "http" and "https" (see COFFREL_RUN_URL_LOG in
scripts/run.sh), so that a link the console opens starts no browser.

    record_url.py LOG URL...

Appends one JSON line per address to LOG: {"url": "<address>", "pid": <this process>,
"start": <its start time, /proc/self/stat field 22>, "time": <unix seconds>}, and ends. The
check names the process by both: by the time it reads the log, the id may be another's."""

import fcntl
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "standins"))

import processes  # noqa: E402


def main(argv):
    if len(argv) < 2:
        print("record_url.py: usage: record_url.py LOG URL...", file=sys.stderr)
        return 2
    me = processes.own()
    lines = "".join(json.dumps({"url": url, "pid": me.pid, "start": me.start,
                                "time": time.time()}) + "\n" for url in argv[1:])
    # Two links opened at once must not mix their lines.
    with open(argv[0], "a", encoding="utf-8") as log:
        fcntl.flock(log, fcntl.LOCK_EX)
        log.write(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
