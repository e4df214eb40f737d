"""Demo launcher: the stand-ins a console of the "test" profile talks to, each its own process on
the fixed loopback ports of the default build settings, wired together and seeded, for running
the console against them on this machine.

    demo.py [--state DIR] [--reset]
            [--service-port 18080] [--sso-port 18081] [--secrets-port 18082]
            [--transfer-port 18083] [--collector-port 18084] [--pages-port 18085]
            [--realtime-port 6001] [--realtime-control-port 0]
            [--client-id ID] [--client-secret SECRET] [--realtime-app-key KEY]
            [--update-available yes|no] [--arrears no|arrears|paused]
            [--large-seed [--large-seed-messages N] [--large-seed-unread N]]

State folder: --state, else "$XDG_STATE_HOME/coffrel-demo" (XDG_STATE_HOME unset or not an
absolute path: "~/.local/state"), kept between runs. Each stand-in keeps its files in
DIR/<name>; DIR/coffrel-demo.json marks the folder as the launcher's. A folder the launcher
creates (missing or empty) is seeded once with demo-seed.json (see demo_seed.py): the users
"demo", "bob" and "carol" with their passwords, domains, instances, requests and messages.
--reset removes the folder first (only a folder that carries the mark, or an empty one) and so
starts from a freshly seeded one. A folder that is neither empty nor marked is refused.
--large-seed seeds a folder it creates with the memory benchmark's larger seed instead (1 000
domains, 10 000 messages; see demo_seed.py): for the benchmarks only. --large-seed-messages sets
its number of messages, --large-seed-unread how many of the newest are unread (default: the
seed's 3).

Wiring: the single sign-on starts first, in its "page" mode (a sign-in form); the secrets
stand-in trusts its signing keys (--jwks-url); the service exchanges sign-in codes at it
(--sso-url) as the client --client-id (default the "test" profile's client id, the build
setting COFFREL_TEST_CASDOOR_CLIENT_ID, "5d8f0b2e4a6c1937bd4f") with --client-secret (default
empty), forwarded as --sso-client-id and --sso-client-secret: the single sign-on exchanges a code
only for the client id it was issued for. The realtime stand-in serves its WebSocket on
--realtime-port (the "test" profile's 6001) with the app key --realtime-app-key (the build's
default), and its control API on --realtime-control-port. The others stand alone.

Ports: a port of 0 picks a free one (the tests do that). A port that is in use stops the launcher
before anything starts, with exit status 3 and the message
    demo: port <port> (<stand-in>) is already in use; stop what listens there or choose another
    port with --<option>
on stderr; no other port is ever taken in its place.

Switches (DIR/switches.json, kept between runs, applied at every start; the two options change
them): "updateAvailable" (the update check announces version 1.1.5 with a dummy installer of
the announced size, 2 MB, at the service's /download/CoffrelSetup-1.1.5.exe; else the
console's own version 1.1.4, "no newer version"), "arrears" ("no": not in arrears; "arrears":
in arrears; "paused": in arrears and paused).

Once every stand-in printed its READY line, one line goes to stdout:
    READY demo service=<port> sso=<port> secrets=<port> realtime=<WebSocket port>
    realtime_control=<port> transfer=<port> collector=<port> pages=<port> pids=<pid>,<pid>,...
(one line; pids are the stand-ins' process ids). SIGTERM or SIGINT stops every stand-in (exit
status 0); a stand-in that ends by itself stops the others (exit status 1). Stand-ins also end
when the launcher dies.
"""

import argparse
import errno
import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import demo_seed  # noqa: E402

MARK_FILE = "coffrel-demo.json"
SWITCH_FILE = "switches.json"
DEFAULT_SWITCHES = {"updateAvailable": False, "arrears": "no"}
TEST_CLIENT_ID = "5d8f0b2e4a6c1937bd4f"
REALTIME_APP_KEY = "b03e6d19c2f87a4e0d5b91c3e7f26a80"
READY_TIMEOUT = 30
PORT_IN_USE = 3

NEWER_VERSION = "1.1.5"
INSTALLER_PATH = "/download/CoffrelSetup-1.1.5.exe"
INSTALLER_SIZE_TEXT = "2MB"
INSTALLER_SIZE = 2 * 1024 * 1024
CURRENT_VERSION = {"versionNo": "1.1.4", "needForceUpdate": False, "downloadWin": "",
                   "sizeWin": ""}
OVERVIEWS = {
    "no": {"isArrears": False, "isPaused": False, "balance": 0},
    "arrears": {"isArrears": True, "isPaused": False, "balance": -42.5},
    "paused": {"isArrears": True, "isPaused": True, "balance": -42.5},
}

# (stand-in, option, default port) in start order; the realtime stand-in has two ports.
PORTS = [
    ("sso", "sso-port", 18081),
    ("secrets", "secrets-port", 18082),
    ("service", "service-port", 18080),
    ("realtime", "realtime-port", 6001),
    ("realtime", "realtime-control-port", 0),
    ("transfer", "transfer-port", 18083),
    ("collector", "collector-port", 18084),
    ("pages", "pages-port", 18085),
]


class LauncherError(Exception):
    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def default_state_dir():
    base = os.environ.get("XDG_STATE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "state")
    return Path(base) / "coffrel-demo"


def port_in_use(port):
    """Whether something listens on the port. The stand-ins bind with SO_REUSEADDR, so the
    probe does too: connections of a run that just ended (TIME_WAIT) do not count, a listener
    does."""
    if port == 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError as e:
            return e.errno == errno.EADDRINUSE
    return False


def in_use_error(port, name, option):
    return LauncherError(f"demo: port {port} ({name}) is already in use; stop what listens there "
                         f"or choose another port with --{option}", PORT_IN_USE)


def check_ports(args):
    taken = {}
    for name, option, _ in PORTS:
        port = getattr(args, option.replace("-", "_"))
        if not 0 <= port <= 65535:
            raise LauncherError(f"demo: --{option} {port} is not a port", 2)
        if port and port in taken:
            raise LauncherError(f"demo: port {port} is given to both --{taken[port]} and "
                                f"--{option}", 2)
        taken[port] = option
        if port_in_use(port):
            raise in_use_error(port, name, option)


# State folder ---------------------------------------------------------------------------------

def prepare_state(state, reset):
    """Makes the folder ready; returns whether it is new (and so to be seeded)."""
    marked = (state / MARK_FILE).is_file()
    if state.exists() and not state.is_dir():
        raise LauncherError(f"demo: {state} is not a folder", 2)
    if state.is_dir() and not marked and any(state.iterdir()):
        raise LauncherError(f"demo: {state} is neither empty nor a demo state folder (it has no "
                            f"{MARK_FILE}); give a new or empty folder with --state", 2)
    if reset and state.is_dir():
        shutil.rmtree(state)
        marked = False
    if marked:
        mark = json.loads((state / MARK_FILE).read_text(encoding="utf-8"))
        return not mark.get("seeded")
    state.mkdir(parents=True, exist_ok=True, mode=0o700)
    write_json(state / MARK_FILE, {"seeded": False})
    return True


def write_json(path, value):
    tmp = path.with_name("." + path.name + ".tmp")
    tmp.write_text(json.dumps(value, indent=1, sort_keys=True) + "\n", encoding="utf-8")
    os.chmod(tmp, 0o600)
    os.replace(tmp, path)


def read_switches(state, args):
    path = state / SWITCH_FILE
    try:
        switches = dict(DEFAULT_SWITCHES, **json.loads(path.read_text(encoding="utf-8")))
    except FileNotFoundError:
        switches = dict(DEFAULT_SWITCHES)
    except ValueError as e:
        raise LauncherError(f"demo: {path} is not valid JSON: {e}", 2) from None
    if args.update_available is not None:
        switches["updateAvailable"] = args.update_available == "yes"
    if args.arrears is not None:
        switches["arrears"] = args.arrears
    if switches["arrears"] not in OVERVIEWS or not isinstance(switches["updateAvailable"], bool):
        raise LauncherError(f"demo: {path}: \"updateAvailable\" is true or false, \"arrears\" "
                            f"one of {sorted(OVERVIEWS)}", 2)
    write_json(path, switches)
    return switches


def apply_switches(service_port, switches):
    request = demo_seed.request
    if switches["updateAvailable"]:
        request(service_port, "POST", "/__control/downloads",
                {"path": INSTALLER_PATH, "size": INSTALLER_SIZE})
        request(service_port, "PUT", "/__control/appVersion", {
            "versionNo": NEWER_VERSION, "needForceUpdate": False,
            "downloadWin": f"http://127.0.0.1:{service_port}{INSTALLER_PATH}",
            "sizeWin": INSTALLER_SIZE_TEXT})
    else:
        request(service_port, "PUT", "/__control/appVersion", CURRENT_VERSION)
        request(service_port, "DELETE", "/__control/downloads")
    request(service_port, "PUT", "/__control/arrears",
            {"overview": OVERVIEWS[switches["arrears"]]})


# Processes ------------------------------------------------------------------------------------

def read_line(proc, timeout):
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    data = b""
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                break
            piece = os.read(proc.stdout.fileno(), 1)
            if not piece:
                break
            data += piece
    finally:
        sel.close()
    return data.decode("utf-8", "replace").split()


class Launcher:
    def __init__(self, args, state, switches):
        self.args = args
        self.state = state
        self.switches = switches
        self.procs = []  # (name, Popen)

    def spawn(self, name, port, *extra):
        """Starts one stand-in; `ready` waits for it."""
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        proc = subprocess.Popen(
            [sys.executable, str(HERE / f"{name}_standin.py"), "--port", str(port), "--state",
             str(self.state / name), *extra], stdout=subprocess.PIPE, env=env)
        self.procs.append((name, proc))
        return proc

    def ready(self, name, proc, ports):
        """Waits for the READY line of a stand-in started with the (port, option) pairs `ports`;
        returns the port it names."""
        line = read_line(proc, READY_TIMEOUT)
        if len(line) == 3 and line[:2] == ["READY", name]:
            return int(line[2])
        proc.kill()
        proc.wait()
        for port, option in ports:
            if port_in_use(port):
                raise in_use_error(port, name, option)
        raise LauncherError(f"demo: {name} did not start")

    def run(self, seed_now):
        args = self.args
        a = {option: getattr(args, option.replace("-", "_")) for _, option, _ in PORTS}

        def own(name, option, *extra):
            proc = self.spawn(name, a[option], *extra)
            return lambda: self.ready(name, proc, [(a[option], option)])

        # The stand-ins that need no other start at once; the rest once the single sign-on
        # answers, since they are given its address.
        sso = own("sso", "sso-port")
        realtime_proc = self.spawn("realtime", a["realtime-control-port"], "--ws-port",
                                   str(a["realtime-port"]), "--app-key", args.realtime_app_key)
        others = [own(name, name + "-port") for name in ("transfer", "collector", "pages")]
        sso_port = sso()
        sso_url = f"http://127.0.0.1:{sso_port}"
        seed = demo_seed.DemoSeed.load() if seed_now else None
        if seed and args.large_seed:
            seed = seed.enlarged(messages=args.large_seed_messages,
                                 unread=args.large_seed_unread)
        if seed:
            seed.apply_sso(sso_port)
        secrets = own("secrets", "secrets-port", "--jwks-url", sso_url + "/.well-known/jwks")
        service = own("service", "service-port", "--sso-url", sso_url, "--sso-client-id",
                      args.client_id, "--sso-client-secret", args.client_secret)
        secrets_port = secrets()
        service_port = service()
        if seed:
            records = seed.service_records(sso_port, secrets_port, args.client_id)
            seed.apply_service(service_port, records)
            write_json(self.state / MARK_FILE, {"seeded": True})
        apply_switches(service_port, self.switches)
        realtime_port = self.ready("realtime", realtime_proc, [
            (a["realtime-control-port"], "realtime-control-port"),
            (a["realtime-port"], "realtime-port")])
        ws_port = demo_seed.request(realtime_port, "GET", "/__control/realtime")["ws_port"]
        transfer_port, collector_port, pages_port = (wait() for wait in others)
        pids = ",".join(str(p.pid) for _, p in self.procs)
        print(f"READY demo service={service_port} sso={sso_port} secrets={secrets_port} "
              f"realtime={ws_port} realtime_control={realtime_port} transfer={transfer_port} "
              f"collector={collector_port} pages={pages_port} pids={pids}", flush=True)
        while True:
            for name, proc in self.procs:
                if proc.poll() is not None:
                    raise LauncherError(f"demo: {name} stopped (exit status {proc.returncode})")
            time.sleep(0.5)

    def stop(self):
        for _, proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
        for _, proc in self.procs:
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", help="state folder (default $XDG_STATE_HOME/coffrel-demo)")
    parser.add_argument("--reset", action="store_true",
                        help="remove the state folder first and start from a new seed")
    for _, option, default in PORTS:
        parser.add_argument("--" + option, type=int, default=default)
    parser.add_argument("--client-id", default=TEST_CLIENT_ID)
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--realtime-app-key", default=REALTIME_APP_KEY)
    parser.add_argument("--update-available", choices=["yes", "no"])
    parser.add_argument("--arrears", choices=sorted(OVERVIEWS))
    parser.add_argument("--large-seed", action="store_true",
                        help="seed a new folder with 1 000 domains and 10 000 messages (the "
                             "memory benchmark's seed)")
    parser.add_argument("--large-seed-messages", type=int, default=10000,
                        help="the larger seed's number of messages (default 10 000)")
    parser.add_argument("--large-seed-unread", type=int,
                        help="how many of the larger seed's newest messages are unread "
                             "(default the seed's 3)")
    return parser.parse_args(argv)


def stop_on_signal(signum, frame):
    raise SystemExit(0)


def main(argv=None):
    args = parse_args(argv)
    state = Path(args.state).expanduser() if args.state else default_state_dir()
    state = state.absolute()
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    launcher = None
    try:
        check_ports(args)
        fresh = prepare_state(state, args.reset)
        print(f"demo: state folder {state}", file=sys.stderr, flush=True)
        launcher = Launcher(args, state, read_switches(state, args))
        launcher.run(fresh)
    except LauncherError as e:
        print(str(e), file=sys.stderr, flush=True)
        return e.status
    except OSError as e:  # a stand-in that does not answer its control call, a folder error
        print(f"demo: {e}", file=sys.stderr, flush=True)
        return 1
    finally:
        if launcher is not None:
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            launcher.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
