"""pytest fixtures shared by every stand-in test in this folder.

`standins` starts stand-in processes for one test and stops them afterwards:

    def test_x(standins):
        svc = standins.start("service")            # runs service_standin.py --port 0
                                                   # (module_standins.shared("service") reuses
                                                   # one process across a module's tests)
        status, body = svc.post_json("/api/domain/list", {}, headers={"token": "t"})
        svc.control("POST", "/__control/script", {"path": "/x", "fault": "drop"})
        log = svc.requests()                       # the request log

`raw_http(port, method, path, body, headers)` sends one request over a plain socket and
returns a RawReply (status, headers with lower-case names, body bytes, complete flag), so tests
see exactly what went over the wire (framing, short bodies, dropped connections).

`DemoRun(state_dir, *args)` runs the demo launcher (demo.py) on free ports (args override):

    demo = DemoRun(tmp_path / "state").start()     # waits for its READY line
    demo.ports["service"], demo.pids               # what the READY line named
    token = demo.sign_in("demo", "coffrel-demo")   # the sign-in page's form, then the exchange
    demo.stop()                                    # SIGTERM; returns the exit status
"""

import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import processes  # noqa: E402
PYTHON = os.environ.get("COFFREL_PYTHON", "/usr/bin/python3")
READY_TIMEOUT = 30


class RawReply:
    def __init__(self, status, headers, body, complete):
        self.status = status
        self.headers = headers
        self.body = body
        self.complete = complete

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def _dechunk(data):
    out = bytearray()
    pos = 0
    while True:
        end = data.find(b"\r\n", pos)
        if end < 0:
            return bytes(out), False
        size = int(data[pos:end].split(b";")[0], 16)
        if size == 0:
            return bytes(out), True
        start = end + 2
        if len(data) < start + size + 2:
            out += data[start:]
            return bytes(out), False
        out += data[start:start + size]
        pos = start + size + 2


def raw_http(port, method, path, body=b"", headers=None, timeout=20):
    """One HTTP/1.1 request on a new connection; reads until the reply ends or the peer closes.
    Returns None when the connection closed before any byte came back."""
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode("utf-8")
    elif isinstance(body, str):
        body = body.encode("utf-8")
    lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close",
             f"Content-Length: {len(body)}"]
    for k, v in (headers or {}).items():
        lines.append(f"{k}: {v}")
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body)
        data = bytearray()
        while True:
            try:
                piece = sock.recv(1 << 20)
            except ConnectionResetError:
                break
            if not piece:
                break
            data += piece
    if not data:
        return None
    head, _, rest = bytes(data).partition(b"\r\n\r\n")
    head_lines = head.decode("latin-1").split("\r\n")
    status = int(head_lines[0].split()[1])
    reply_headers = {}
    for line in head_lines[1:]:
        name, _, value = line.partition(":")
        reply_headers[name.strip().lower()] = value.strip()
    if reply_headers.get("transfer-encoding", "").lower() == "chunked":
        payload, complete = _dechunk(rest)
    elif "content-length" in reply_headers:
        length = int(reply_headers["content-length"])
        payload, complete = rest[:length], len(rest) >= length
    else:
        payload, complete = rest, True
    return RawReply(status, reply_headers, payload, complete)


def read_line(stream, timeout):
    """One line of a pipe, or what came before the timeout or the end."""
    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    data = b""
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                break
            piece = os.read(stream.fileno(), 1)
            if not piece:
                break
            data += piece
    finally:
        sel.close()
    return data.decode("utf-8", "replace").strip()


class StandinProcess:
    def __init__(self, service, state_dir, args=()):
        self.service = service
        self.state_dir = Path(state_dir)
        self.args = list(args)
        self.proc = None
        self.port = None

    def start(self):
        script = HERE / f"{self.service}_standin.py"
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        self.proc = subprocess.Popen(
            [PYTHON, str(script), "--port", "0", "--state", str(self.state_dir), *self.args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        line = self._read_line(READY_TIMEOUT)
        parts = line.split()
        if len(parts) != 3 or parts[0] != "READY" or parts[1] != self.service:
            err = self.stop()
            raise RuntimeError(f"{self.service} did not start: {line!r} {err}")
        self.port = int(parts[2])
        return self

    def _read_line(self, timeout):
        return read_line(self.proc.stdout, timeout)

    def stop(self):
        """Stops the process; returns what it wrote on stderr."""
        if self.proc is None:
            return ""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        err = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.proc = None
        return err

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def http(self, method, path, body=b"", headers=None):
        return raw_http(self.port, method, path, body, headers)

    def post_json(self, path, payload, headers=None):
        reply = self.http("POST", path, payload, dict(
            {"Content-Type": "application/json; charset=utf-8"}, **(headers or {})))
        return reply.status, reply.json()

    def get_json(self, path, headers=None):
        reply = self.http("GET", path, b"", headers)
        return reply.status, reply.json()

    def control(self, method, path, payload=None):
        body = b"" if payload is None else json.dumps(payload).encode("utf-8")
        reply = self.http(method, path, body, {"Content-Type": "application/json"})
        assert reply.status == 200, (path, reply.status, reply.body)
        return reply.json()

    def script(self, **rule):
        return self.control("POST", "/__control/script", rule)

    def requests(self, path=None):
        query = "" if path is None else f"?path={path}"
        return self.control("GET", "/__control/requests" + query)["requests"]


class Standins:
    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.running = []

    def start(self, service, *args, state_dir=None):
        state = state_dir or (self.tmp_path / f"{service}-{len(self.running)}")
        proc = StandinProcess(service, state, args).start()
        self.running.append(proc)
        return proc

    def shared(self, service, *args):
        """One process per service and argument list for the whole module; its request log
        and scripted rules are cleared on every call."""
        key = (service,) + args
        proc = self.cache.get(key) if hasattr(self, "cache") else None
        if proc is None or proc.proc is None or proc.proc.poll() is not None:
            proc = self.start(service, *args)
            self.cache = getattr(self, "cache", {})
            self.cache[key] = proc
        proc.control("DELETE", "/__control/requests")
        proc.control("DELETE", "/__control/script")
        return proc

    def stop_all(self):
        errors = []
        for proc in self.running:
            err = proc.stop()
            if "Traceback" in err:
                errors.append(f"{proc.service}: {err}")
        self.running = []
        return errors


@pytest.fixture
def standins(tmp_path):
    s = Standins(tmp_path)
    yield s
    errors = s.stop_all()
    assert not errors, "\n".join(errors)


@pytest.fixture(scope="module")
def module_standins(tmp_path_factory):
    """Like `standins`, for processes shared by the tests of one module (see `shared`)."""
    s = Standins(tmp_path_factory.mktemp("standins"))
    yield s
    errors = s.stop_all()
    assert not errors, "\n".join(errors)


DEMO_PORT_OPTIONS = ["--service-port", "--sso-port", "--secrets-port", "--realtime-port",
                     "--realtime-control-port", "--transfer-port", "--collector-port",
                     "--pages-port"]
DEMO_READY_TIMEOUT = 90
TEST_CLIENT_ID = "5d8f0b2e4a6c1937bd4f"
CALLBACK = "http://127.0.0.1:18081/account/callback/"


class DemoRun:
    """`env` adds to the launcher's environment; `given_state=False` leaves --state out, so
    the launcher picks its default folder (which the caller expects at `state_dir`)."""

    def __init__(self, state_dir, *args, env=None, given_state=True):
        self.state_dir = Path(state_dir)
        self.args = list(args)
        self.env = dict(env or {})
        self.given_state = given_state
        self.proc = None
        self.ports = {}
        self.pids = []
        self.processes = []  # the pids as processes (processes.py), read at READY
        self.ready = ""

    def start(self, expect_ready=True):
        argv = [PYTHON, str(HERE / "demo.py")]
        if self.given_state:
            argv += ["--state", str(self.state_dir)]
        for option in DEMO_PORT_OPTIONS:
            argv += [option, "0"]
        self.stderr_path = self.state_dir.with_name(self.state_dir.name + "-demo.err")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(argv + self.args, stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
                                              **self.env))
        self.ready = read_line(self.proc.stdout, DEMO_READY_TIMEOUT)
        words = self.ready.split()
        if words[:2] == ["READY", "demo"]:
            fields = dict(word.split("=", 1) for word in words[2:])
            self.pids = [int(p) for p in fields.pop("pids").split(",")]
            self.processes = [processes.process(pid) for pid in self.pids]
            self.ports = {k: int(v) for k, v in fields.items()}
        elif expect_ready:
            status = self.stop()
            raise RuntimeError(f"demo did not start ({status}): {self.ready!r} {self.errors()}")
        return self

    def errors(self):
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def wait(self, timeout=60):
        status = self.proc.wait(timeout)
        self.proc.stdout.close()
        self.stderr.close()
        return status

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait()

    def sign_in(self, account, password, client_id=TEST_CLIENT_ID):
        """A sign-in as the console's web view makes it; returns the service's session token."""
        query = urllib.parse.urlencode({"client_id": client_id, "response_type": "code",
                                        "redirect_uri": CALLBACK, "scope": "read",
                                        "state": "st-" + account})
        posted = raw_http(self.ports["sso"], "POST", "/login/oauth/authorize?" + query,
                          urllib.parse.urlencode({"username": account, "password": password}),
                          {"Content-Type": "application/x-www-form-urlencoded"})
        assert posted.status == 302, posted.body
        location = urllib.parse.urlsplit(posted.headers["location"])
        code = dict(urllib.parse.parse_qsl(location.query))["code"]
        reply = raw_http(self.ports["service"], "POST", "/api/user/login/callback",
                         {"code": code, "redirectUri": CALLBACK, "redirect_uri": CALLBACK,
                          "state": "st-" + account}, {"Content-Type": "application/json"}).json()
        assert reply["resultCode"] == 200, reply
        return reply["data"]["token"]

    def call(self, path, payload=None, token=None):
        """A service call; returns the envelope."""
        headers = {"Content-Type": "application/json"}
        if token is not None:
            headers["token"] = token
        reply = raw_http(self.ports["service"], "POST", path,
                         {} if payload is None else payload, headers)
        assert reply.status == 200, (path, reply.status)
        return reply.json()


def run_script(service, *args):
    """Runs a stand-in that is expected to exit at once; returns (status, stdout, stderr)."""
    done = subprocess.run([PYTHON, str(HERE / f"{service}_standin.py"), *args],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    return done.returncode, done.stdout, done.stderr


sys.path.insert(0, str(HERE))
