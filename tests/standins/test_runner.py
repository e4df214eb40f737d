"""The common runner: start-up line, loopback-only binding, request log and scripted faults."""

import json
import os
import socket
import time

import pytest

import standin
from conftest import run_script

SERVICES = ["service", "secrets", "sso", "collector", "pages"]
LIMIT = 10 * 1024 * 1024


@pytest.mark.parametrize("host,ok", [
    ("127.0.0.1", True), ("127.8.9.10", True), ("::1", True), ("0.0.0.0", False), ("::", False),
    ("192.168.1.1", False), ("::ffff:10.0.0.1", False), ("localhost", False), ("", False)])
def test_only_loopback_literals_pass(host, ok):
    if ok:
        assert standin.check_loopback(host)
    else:
        with pytest.raises(ValueError):
            standin.check_loopback(host)


@pytest.mark.parametrize("service", SERVICES)
def test_refuses_to_bind_anything_but_loopback(tmp_path, service):
    status, out, err = run_script(service, "--port", "0", "--state", str(tmp_path),
                                  "--host", "0.0.0.0")
    assert status == 2
    assert "READY" not in out
    assert "refusing to bind" in err


@pytest.mark.parametrize("service", SERVICES)
def test_ready_line_and_loopback_listener(standins, service):
    proc = standins.start(service)
    assert proc.port > 0
    assert proc.control("GET", "/__control/ping")["service"] == service
    # The listener is bound to 127.0.0.1 only.
    with socket.socket() as s:
        s.settimeout(30)
        s.connect(("127.0.0.1", proc.port))
        assert s.getpeername()[0] == "127.0.0.1"


@pytest.fixture
def shared(module_standins):
    return module_standins.shared("service")


def test_stops_on_shutdown_request(standins):
    proc = standins.start("service")
    proc.control("POST", "/__control/shutdown")
    assert proc.proc.wait(60) == 0


def test_log_records_path_headers_and_body(shared):
    svc = shared
    svc.http("POST", "/api/domain/list?x=1", {"pageSize": -1},
             {"token": "abc", "Content-Type": "application/json"})
    svc.http("POST", "/bin", b"\xff\x00", {})
    log = svc.requests()
    assert [e["path"] for e in log] == ["/api/domain/list", "/bin"]
    first, second = log
    assert first["method"] == "POST"
    assert first["query"] == "x=1" and first["args"] == {"x": "1"}
    assert first["headers"]["token"] == "abc"
    assert first["json"] == {"pageSize": -1}
    assert json.loads(first["body"]) == {"pageSize": -1}
    assert second["body_base64"] == "/wA=" and "json" not in second
    assert [e["path"] for e in svc.requests("/bin")] == ["/bin"]
    svc.control("DELETE", "/__control/requests")
    assert svc.requests() == []


def test_control_requests_are_not_logged_or_scripted(shared):
    svc = shared
    svc.script(fault="drop")  # any path
    assert svc.control("GET", "/__control/ping")["service"] == "service"
    assert svc.requests() == []
    assert svc.http("POST", "/api/domain/list", {}) is None  # the drop hit the service path


def test_rules_match_path_and_method_in_order_and_count_uses(shared):
    svc = shared
    svc.script(path="/a", status=500, times=2)
    svc.script(path="/a", status=502)
    svc.script(path="/b", method="GET", status=503)
    assert svc.http("POST", "/b").json()["resultCode"] == 404  # method differs: not scripted
    statuses = [svc.http("POST", "/a").status for _ in range(4)]
    assert statuses == [500, 500, 502, 200]
    assert svc.http("GET", "/b").status == 503
    svc.script(path="/c", status=418, times=-1)
    assert [svc.http("POST", "/c").status for _ in range(3)] == [418] * 3
    assert len(svc.control("GET", "/__control/script")["rules"]) == 1
    svc.control("DELETE", "/__control/script")
    assert svc.http("POST", "/c").status == 200


def test_reply_with_status_headers_and_body(shared):
    svc = shared
    svc.script(path="/x", reply={"status": 404, "headers": {"X-Test": "1"}, "json": {"a": 1}})
    r = svc.http("POST", "/x")
    assert (r.status, r.headers["x-test"], r.json()) == (404, "1", {"a": 1})
    assert r.headers["content-type"].startswith("application/json")


def test_non_json_fault(shared):
    svc = shared
    svc.script(path="/x", fault="non_json")
    r = svc.http("POST", "/x")
    assert r.status == 200 and r.complete
    with pytest.raises(ValueError):
        json.loads(r.body)


@pytest.mark.parametrize("framing", ["length", "chunked", "close"])
def test_oversize_body_with_each_framing(shared, framing):
    svc = shared
    svc.script(path="/x", fault="oversize", framing=framing)
    r = svc.http("POST", "/x")
    assert r.status == 200 and r.complete
    assert len(r.body) == LIMIT + 1
    if framing == "length":
        assert r.headers["content-length"] == str(LIMIT + 1)
    else:
        assert "content-length" not in r.headers
    assert (r.headers.get("transfer-encoding") == "chunked") == (framing == "chunked")


def test_padded_json_of_exactly_the_limit_stays_valid(shared):
    svc = shared
    body = {"resultCode": 200, "serverTime": 5, "data": []}
    svc.script(path="/x", reply={"json": body, "pad_to": LIMIT})
    r = svc.http("POST", "/x")
    assert len(r.body) == LIMIT and r.json() == body


def test_short_body_announces_more_than_it_sends(shared):
    svc = shared
    svc.script(path="/x", fault="short_body", announce=100, body='{"a":')
    r = svc.http("POST", "/x")
    assert r.headers["content-length"] == "100"
    assert r.body == b'{"a":' and not r.complete


def test_early_short_body_answers_before_the_request_body_is_sent(shared):
    svc = shared
    svc.script(path="/x", fault="short_body", announce=100, body="{}", early=True)
    body = b"b" * 100000
    with socket.create_connection(("127.0.0.1", svc.port), timeout=30) as s:
        s.sendall(b"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body))
        reply = b""
        while not reply.endswith(b"\r\n\r\n{}"):
            piece = s.recv(4096)
            assert piece, "closed before the reply"
            reply += piece
        assert b"Content-Length: 100\r\n" in reply
        s.sendall(body)
        rest = b""
        while True:
            piece = s.recv(4096)
            if not piece:
                break
            rest += piece
        assert rest == b""  # nothing more: the connection closed after the body was read
    assert [e["body"] for e in svc.requests() if e["path"] == "/x"] == [body.decode()]


def test_dropped_connection(shared):
    svc = shared
    svc.script(path="/x", fault="drop")
    assert svc.http("POST", "/x") is None
    assert [e["path"] for e in svc.requests()] == ["/x"]  # logged before the drop


def test_stall_sends_headers_then_closes(shared):
    svc = shared
    svc.script(path="/x", fault="stall", announce=10, seconds=0.3)
    r = svc.http("POST", "/x")
    assert r.status == 200 and r.body == b"" and not r.complete


def test_delay_then_normal_answer(shared):
    svc = shared
    svc.script(path="/api/domain/list", delay=0.4)
    begin = time.monotonic()
    r = svc.http("POST", "/api/domain/list", {})
    assert time.monotonic() - begin >= 0.4
    assert r.json()["resultCode"] == 401  # the service answered (no token)


def test_bad_rules_are_refused(shared):
    svc = shared
    for rule in ([1], {"times": 0}, {"times": -2}):
        r = svc.http("POST", "/__control/script", rule)
        assert r.status == 400
    assert svc.control("GET", "/__control/script")["rules"] == []


def test_exits_when_its_parent_ends(tmp_path):
    # A short-lived parent starts the stand-in and ends at once; the stand-in must follow.
    import subprocess
    import sys
    from conftest import HERE, PYTHON, READY_TIMEOUT, read_line
    launcher = (
        "import subprocess, sys\n"
        "p = subprocess.Popen([sys.argv[1], sys.argv[2], '--port', '0', '--state', sys.argv[3]],"
        " stdout=subprocess.PIPE)\n"
        "print(p.pid, p.stdout.readline().decode().strip(), flush=True)\n")
    # The stand-in inherits the parent's stderr: a file, so that nothing here waits for the end
    # of a pipe the stand-in holds open. The parent's own stdout ends with the parent.
    err_path = tmp_path / "stderr.txt"
    with open(err_path, "wb") as err:
        parent = subprocess.Popen([sys.executable, "-c", launcher, PYTHON,
                                   str(HERE / "service_standin.py"), str(tmp_path / "state")],
                                  stdout=subprocess.PIPE, stderr=err)
    try:
        words = read_line(parent.stdout, READY_TIMEOUT + 30).split()
        assert parent.wait(120) == 0, err_path.read_text(errors="replace")
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait()
        parent.stdout.close()
    assert len(words) > 1 and words[1] == "READY", (words, err_path.read_text(errors="replace"))
    pid = int(words[0])

    def running():
        # Gone, a zombie waiting for a reaper, or a number taken by another program: ended.
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"service_standin.py" not in f.read():
                    return False
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (FileNotFoundError, ProcessLookupError):
            return False

    deadline = time.monotonic() + 120
    while running() and time.monotonic() < deadline:
        time.sleep(0.2)
    if running():
        os.kill(pid, 9)
        pytest.fail("the stand-in outlived its parent")
