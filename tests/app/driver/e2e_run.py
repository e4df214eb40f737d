#!/usr/bin/python3
"""The end-to-end run through the demo: the console driven as a person would drive it, through its
test driver (coffrel_driver.py) and the real pointer, against the demo's stand-ins on their fixed
ports, started by the run command (scripts/run.sh --no-build) on a fresh state folder.

    e2e_run.py --build DIR --shots DIR [--language en|zh|both] [--netns no|auto|yes]

Steps (each followed by a screenshot in --shots, listed in its index.html):
  sign-in     the demo user types into the single sign-on's form in the real web view
  create      a domain through the sidebar's button and the form: payer "User", one visible
              user found through the add-user dialog
  approve     the service files an export request against it (demo_request.py); after a
              refresh the user opens the request and approves it
  encrypt     "Encrypt Files", the file typed into the file chooser
  transfer    "Transfer File"; the demo's receiver (qx transfer recv) fetches the sealed file
  transfer-2  a second file, encrypted and sent the same way, fetched by the aiortc receiver
Then no token, data key or domain private key the stand-ins issued is in the console's log, the
core log, the crash collector's envelopes or the screenshots' index.
The second run (--language both, the default, or zh alone) starts afresh in Chinese and goes up
to the console face, whose sidebar and home page texts it checks against the catalogue.
--netns yes runs everything inside a network namespace whose only interface is loopback (root
only; exit status 77, skipped, otherwise), where a transfer gathers host candidates only
because the console's build with the driver keeps them on loopback (COFFREL_TEST_HOST_CANDIDATE);
auto does so when run as root, as in CI.

Every check reads what a person could not fake: the stand-ins' request logs and state, the files,
the independent peers (tests/tessel/ecc_message_peer.py, tests/core/ops/domain_key_check.py,
coffrel_transfer_recv, tests/standins/transfer_peer_aiortc.py) and the driver's answers.
Exit status 0 when every step passed; 1 with the failed check otherwise.
"""

import argparse
import base64
import html
import json
import os
import re
import secrets as random_source
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))

from coffrel_driver import Driver  # noqa: E402

SERVICE, SSO, SECRETS, TRANSFER, COLLECTOR, PAGES, REALTIME = (
    18080, 18081, 18082, 18083, 18084, 18085, 6001)
FIXED_PORTS = [SERVICE, SSO, SECRETS, TRANSFER, COLLECTOR, PAGES, REALTIME]
DEMO_USER, DEMO_PASSWORD = "demo", "coffrel-demo"
VISIBLE_USER = "carol"
PAY_TYPE_USER = 2
SECRETS_ROLE = "kqzjqqk-ngl"
SKIPPED = 77


class CheckFailed(AssertionError):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


def wait_until(probe, timeout, what):
    """Polls probe() until it returns something true; returns it, or fails with `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise CheckFailed(f"timed out after {timeout}s: {what}")
        time.sleep(0.25)


# ----- the stand-ins ---------------------------------------------------------------------------

_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def control(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with _opener.open(request, timeout=15) as reply:
        return json.loads(reply.read() or b"null")


def logged(port, path=None):
    """The stand-in's request log (outside /__control/), optionally of one path."""
    query = "" if path is None else "?path=" + urllib.request.quote(path)
    return control(port, "GET", "/__control/requests" + query)["requests"]


def fixed_labels():
    """The sealed-file labels the console uses, read from the toolkit's header."""
    text = (ROOT / "tessel" / "fixed_labels.h").read_text(encoding="utf-8")
    found = dict(re.findall(r'inline constexpr char (\w+)\[\] = "([^"]*)";', text))
    return found["message_label"], found["derivation_key_label"], found["integrity_seed"]


def python(script, *args, timeout=120):
    done = subprocess.run([sys.executable, "-B", str(ROOT / script), *args],
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


# ----- the run ---------------------------------------------------------------------------------

class Run:
    """One run of the demo: the stand-ins and the console of scripts/run.sh on a fresh state
    folder, the driver's connection, the screenshots and what the checks learnt."""

    def __init__(self, args, language):
        self.args = args
        self.language = language
        self.work = Path(tempfile.mkdtemp(prefix=f"coffrel-e2e-{language}-"))
        self.state = self.work / "state"
        self.home = self.work / "home"
        self.home.mkdir()
        self.files = self.work / "files"
        self.files.mkdir()
        self.shots = Path(args.shots) / language
        self.shots.mkdir(parents=True, exist_ok=True)
        self.shot_list = []
        self.proc = None
        self.console_pid = None
        self.started = []
        self.driver = None
        self.secrets = {}  # what -> exact value, searched for at the end
        self.lines = []

    # The run command, its output and the console's driver.

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(self.home), QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                   COFFREL_RUN_PROGRAM=str(Path(self.args.build) / "bin" / "Coffrel"),
                   COFFREL_TEST_HOST_CANDIDATE="127.0.0.1",
                   COFFREL_TRANSFER_RECV=str(Path(self.args.build) / "bin" /
                                             "coffrel_transfer_recv"))
        # The web engine's settings under the sanitizers.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "new_delete_type_mismatch=0"
        if self.language == "zh":
            env.update(LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", LANGUAGE="zh_CN")
        else:
            env.update(LANG="en_US.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="en")
        return env

    def start(self):
        busy = [port for port in FIXED_PORTS if port_open(port)]
        check(not busy, f"the fixed ports {busy} are in use")
        self.proc = subprocess.Popen(
            ["bash", str(ROOT / "scripts" / "run.sh"), "--no-build", "--state", str(self.state)],
            cwd=ROOT, env=self.environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        ready = self.until(r"stand-ins ready \(demo.py pid (\d+)\): .*pids=([\d,]+)", 180)
        self.started = [int(ready.group(1))] + [int(p) for p in ready.group(2).split(",")]
        self.console_pid = int(self.until(r"^run\.sh: console pid (\d+)$", 60).group(1))
        self.started.append(self.console_pid)
        socket_path = self.state / "console" / "runtime" / "coffrel-test-driver"
        wait_until(lambda: socket_path.exists() or self.ended(), 180,
                   "the console's test driver listening")
        check(not self.ended(), f"the console ended: {self.output()}")
        self.driver = Driver(str(socket_path), timeout=30)
        check(self.driver.ping()["pid"] == self.console_pid, "the driver is the console's")

    def ended(self):
        return self.proc.poll() is not None or not alive(self.console_pid)

    def until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                match = re.search(pattern, line)
                if match:
                    return match
            check(time.monotonic() < deadline, f"no line matching {pattern!r}: {self.output()}")
            line = self.proc.stdout.readline()
            check(line, f"the run command ended before {pattern!r}: {self.output()}")
            self.lines.append(line.decode("utf-8", "replace").rstrip("\n"))

    def output(self):
        return "\n".join(self.lines[-40:])

    def stop(self):
        if self.driver:
            self.driver.close()
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(30)
        left = [pid for pid in self.started if alive(pid)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        check(not left, f"processes {left} still ran after the run command ended")

    # The screenshots.

    def shot(self, name):
        path = self.shots / f"{len(self.shot_list) + 1:02d}-{name}.png"
        self.driver.grab(str(path))
        check(path.is_file() and path.stat().st_size > 0, f"the screenshot {path.name}")
        self.shot_list.append((name, path.name))
        items = "\n".join(f'<figure><img src="{html.escape(file)}" width="640">'
                          f"<figcaption>{html.escape(step)}</figcaption></figure>"
                          for step, file in self.shot_list)
        (self.shots / "index.html").write_text(
            f"<!doctype html><meta charset=utf-8><title>Coffrel end-to-end run "
            f"({self.language})</title>\n{items}\n", encoding="utf-8")

    # The pointer over the driver's items.

    def click(self, name, text=None, timeout=30, last=False):
        item = self.driver.wait(name, timeout=timeout, text=text)
        if last:
            visible = [i for i in self.driver.find(name) if i["visible"] and
                       (text is None or i["text"] == text)]
            item = visible[-1]
        self.driver.click(item)
        return item

    def type_into(self, name, text, last=False):
        self.click(name, last=last)
        self.driver.type_text(text)

    def dismiss_guide(self):
        """Steps through the new domain's guide to its end, if it shows."""
        for _ in range(12):
            if not self.driver.first("guide"):
                return
            button = self.driver.first("nextButton")
            if not button:
                return
            self.driver.click(button)
            time.sleep(0.4)
        check(not self.driver.first("guide"), "the guide closes after its last step")


def port_open(port):
    import socket
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


# ----- the steps -------------------------------------------------------------------------------

def focus_console_window(run):
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(run.console_pid),
                    "windowfocus", "--sync"], check=True, timeout=60)


def step_sign_in(run):
    run.driver.wait("loginView", timeout=120)
    # The web view has drawn the form once the single sign-on served its page.
    wait_until(lambda: [e for e in logged(SSO, "/login/oauth/authorize") if e["method"] == "GET"],
               120, "the web view asked for the sign-in page")
    time.sleep(2)
    focus_console_window(run)
    run.shot("sign-in-form")
    run.driver.type_text(DEMO_USER)
    run.driver.key("Tab")
    run.driver.type_text(DEMO_PASSWORD)
    run.driver.key("Return")
    run.driver.wait("consoleFace", timeout=120)
    run.shot("console-face")

    callbacks = logged(SERVICE, "/api/user/login/callback")
    check(len(callbacks) == 1, f"one login callback at the service, got {len(callbacks)}")
    code = callbacks[0]["json"]["code"]
    exchanges = logged(SSO, "/api/login/oauth/access_token")
    check(len(exchanges) == 1, f"one code exchange at the single sign-on, got {len(exchanges)}")
    exchanged = urllib.parse.parse_qs(exchanges[0]["body"]).get("code", [""])[0]
    check(exchanged == code, "the service exchanged the code the sign-in form issued")
    forms = [e for e in logged(SSO, "/login/oauth/authorize") if e["method"] == "POST"]
    check(forms and "username=" + DEMO_USER in forms[-1]["body"],
          "the sign-in form was posted with the demo account")
    issued = control(SSO, "GET", "/__control/issued")["issued"]
    check(len(issued) == 1, f"one token set issued, got {len(issued)}")
    tokens = issued[0]
    run.secrets["access token"] = tokens["access_token"]
    run.secrets["ID token"] = tokens["id_token"]
    logins = wait_until(lambda: logged(SECRETS, "/v1/auth/jwt/login"), 60,
                        "the console's JWT login at the secrets service")
    check(logins[0]["json"]["jwt"] in (tokens["access_token"], tokens["id_token"]),
          "the secrets service's JWT login carries the issued token")
    run.jwt = logins[0]["json"]["jwt"]
    run.user_id = tokens["user"]
    databases = wait_until(lambda: list((run.state / "console").rglob("domain.db")), 60,
                           "the user's domain.db")
    head = databases[0].read_bytes()[:16]
    check(head != b"SQLite format 3\0", "the user's domain.db is encrypted")
    run.domain_db = databases[0]


def unwrap(run, ciphertext):
    """Plaintext (base64) of a transit ciphertext under the user's key, through the secrets
    stand-in (hvac, as another client would)."""
    import hvac
    import requests
    session = requests.Session()
    session.trust_env = False
    client = hvac.Client(url=f"http://127.0.0.1:{SECRETS}", session=session)
    auth = client.auth.jwt.jwt_login(role=SECRETS_ROLE, jwt=run.jwt)
    plain = client.secrets.transit.decrypt_data(name="user-" + auth["auth"]["entity_id"],
                                                ciphertext=ciphertext)
    return plain["data"]["plaintext"]


def step_create(run):
    run.domain_name = "E2E " + random_source.token_hex(3)
    run.click("createDomainButton")
    run.type_into("nameInput", run.domain_name)
    run.click("userOption")
    run.click("addUserArea")
    run.type_into("accountInput", VISIBLE_USER)
    run.click("addButton", last=True)
    run.driver.wait("accountCell", text=VISIBLE_USER, timeout=30)
    run.shot("create-form")
    wrap_count = len(logged(SECRETS))
    run.click("createButton")
    created = wait_until(lambda: logged(SERVICE, "/api/domain/create"), 60,
                         "the service received /api/domain/create")
    check(len(created) == 1, "one domain creation")
    body = created[0]["json"]
    check(body.get("name") == run.domain_name, f"the typed name, got {body.get('name')!r}")
    check(body.get("payType") == PAY_TYPE_USER, f"pay type 2, got {body.get('payType')!r}")
    carol = [u for u in body.get("visibleUsers", []) if u.get("account", u.get("authUserName"))
             == VISIBLE_USER or u.get("authUserName") == VISIBLE_USER]
    check(len(body.get("visibleUsers", [])) == 1 and carol,
          f"the one visible user {VISIBLE_USER}, got {body.get('visibleUsers')}")
    wrapped = body.get("domainPriKey", "")
    check(wrapped.startswith("vault:v1:"), "the domain's private key is sent wrapped")
    encrypts = [e for e in logged(SECRETS)[wrap_count:] if
                e["path"].startswith("/v1/transit/encrypt/user-")]
    check(encrypts, "the secrets service wrapped the domain key")
    code, out, err = python("tests/core/ops/domain_key_check.py",
                            f"http://127.0.0.1:{SECRETS}", run.jwt, wrapped)
    check(code == 0, f"the wrapped domain key opens: {err}")
    pair = json.loads(out)
    check(pair["public_key"].lower() == str(body.get("pubKey", "")).lower()[-128:],
          "the wrapped private key belongs to the domain's public key")
    run.private_key = pair["private_key"]
    run.secrets["domain private key"] = pair["private_key"]

    records = [d for d in control(SERVICE, "GET", "/__control/state")["domains"]
               if d.get("name") == run.domain_name]
    check(len(records) == 1, "the service holds the new domain")
    run.domain_code = records[0]["domainCode"]
    run.public_key = records[0]["pubKey"]
    run.dismiss_guide()
    row = run.driver.wait("nameText", text=run.domain_name, timeout=60)
    run.driver.click(row)
    run.dismiss_guide()
    run.driver.wait("codeValue", text=run.domain_code, timeout=30)
    run.shot("domain-created")


def step_approve(run):
    code, out, err = python("tests/standins/demo_request.py", "--domain", run.domain_code)
    check(code == 0, f"demo_request.py filed the requests: {err}")
    filed = json.loads(out)
    run.click("refreshButton")
    run.driver.wait("applyCodeCell", text=filed["applyCode"], timeout=90)
    cells = run.driver.find("applyCodeCell")
    index = next(i for i, c in enumerate(cells) if c["text"] == filed["applyCode"])
    links = [link for link in run.driver.find("viewLink")]
    run.driver.click(links[index])
    run.driver.wait("approveButton", timeout=30)
    run.shot("export-request")
    approvals_before = len(logged(SERVICE, "/api/instanceApply/approve"))
    run.click("approveButton")
    approvals = wait_until(
        lambda: logged(SERVICE, "/api/instanceApply/approve")[approvals_before:], 60,
        "the service received /api/instanceApply/approve")
    check(len(approvals) == 1, "one approval")
    signature = approvals[0]["json"].get("approveSign", "")
    applies = [a for a in control(SERVICE, "GET", "/__control/state")["applies"]
               if a.get("applyCode") == filed["applyCode"]]
    check(len(applies) == 1, "the service holds the request")
    file_hash = applies[0]["fileList"][0]["fileHash"]
    status, _, err = python("tests/tessel/ecc_message_peer.py", "verify-approve",
                            run.public_key, file_hash, signature)
    check(status == 0, f"the approval signature verifies for the domain's key: {err}")

    def authorised():
        cells = run.driver.find("applyCodeCell")
        statuses = run.driver.find("statusCell")
        for i, cell in enumerate(cells):
            if cell["text"] == filed["applyCode"] and i < len(statuses):
                return run.driver.property("statusCell", "status", i) == "已授权"
        return False

    wait_until(authorised, 60, "the export card shows the request authorised")
    run.shot("export-approved")


def encrypt_file(run, name, size):
    source = run.files / name
    source.write_bytes(random_source.token_bytes(size))
    run.click("encryptButton")
    run.driver.wait("fileSelector", timeout=30)
    run.click("selectorArea")
    # The widgets file chooser: its file name field has the focus.
    time.sleep(1.5)
    run.driver.type_text(str(source))
    run.driver.key("Return")
    run.driver.wait("selectorText", text=str(source), timeout=30)
    run.shot(f"encrypt-{name}")
    run.click("encryptButton", last=True)
    run.driver.wait("transferButton", timeout=120)
    sealed = Path(str(source) + ".sealed")
    check(sealed.is_file(), f"{sealed.name} exists beside its source")
    message_label, key_label, seed = fixed_labels()
    opened = run.work / (name + ".opened")
    status, _, err = python("tests/tessel/ecc_message_peer.py", "unseal", run.private_key,
                            str(sealed), str(opened), message_label, key_label, seed,
                            str(opened) + ".integrity")
    check(status == 0, f"the sealed file opens with the domain's private key: {err}")
    check(opened.read_bytes() == source.read_bytes(), "it opens to the original bytes")
    run.shot(f"encrypted-{name}")
    return sealed


def send(run, sealed, receiver):
    rooms_before = len(logged(TRANSFER, "/api/create-room"))
    run.click("transferButton")
    run.driver.wait("codeChar", timeout=60)
    code = wait_until(lambda: "".join(i["text"] or "" for i in run.driver.find("codeChar")
                                      if i["visible"]), 60, "the pickup code")
    check(re.fullmatch(r"\d{6}", code), f"a six-digit pickup code, got {code!r}")
    run.shot(f"pickup-code-{sealed.name}")
    out = run.work / ("received-" + sealed.name)
    out.mkdir()
    if receiver == "qx":
        done = subprocess.run([sys.executable, "-B", str(ROOT / "tests" / "standins" / "qx"),
                               "transfer", "recv", code, "--out", str(out)],
                              capture_output=True, text=True, timeout=180,
                              env=run.environment())
    else:
        done = subprocess.run([sys.executable, "-B",
                               str(ROOT / "tests" / "standins" / "transfer_peer_aiortc.py"),
                               "--base", f"http://127.0.0.1:{TRANSFER}", "recv", "--code", code,
                               "--out", str(out)], capture_output=True, text=True, timeout=180)
    check(done.returncode == 0, f"the receiver {receiver}: {done.stdout} {done.stderr}")
    received = list(out.iterdir())
    check(len(received) == 1 and received[0].read_bytes() == sealed.read_bytes(),
          f"the received file is byte-identical to {sealed.name}")
    run.driver.wait("stateLabel", text=expected_text(run, "Transfer Complete"), timeout=60)
    rooms = logged(TRANSFER, "/api/create-room")[rooms_before:]
    check(len(rooms) == 1, f"one room created, got {len(rooms)}")
    joins = {e["role"] for e in logged(TRANSFER) if e.get("kind") == "ws-join" and
             e.get("code") == code}
    check(joins == {"sender", "receiver"}, f"both roles joined the room, got {joins}")
    run.shot(f"transfer-complete-{sealed.name}")
    run.click("closeButton", last=True)


def step_encrypt_and_send(run):
    sealed = encrypt_file(run, "quarterly.csv", 300000)
    send(run, sealed, "qx")
    second = encrypt_file(run, "appendix.bin", 120000)
    send(run, second, "aiortc")


def step_no_secret_left(run):
    meta = wait_until(lambda: list((run.state / "console").rglob("meta.db")), 10, "meta.db")
    connection = sqlite3.connect(f"file:{meta[0]}?mode=ro", uri=True)
    try:
        rows = connection.execute("SELECT vesta_key, vesta_value FROM meta").fetchall()
    finally:
        connection.close()
    wrapped = [v for k, v in rows if str(k).startswith("domain_db_key_ciphertext:")]
    check(wrapped, "the wrapped key of the user's database")
    data_key = unwrap(run, wrapped[0])
    run.secrets["data key"] = data_key
    run.secrets["data key (raw hex)"] = base64.b64decode(data_key).hex()
    run.secrets["domain private key (upper)"] = run.private_key.upper()

    console_dir = run.state / "console"
    places = {
        "console log": b"".join(p.read_bytes() for p in console_dir.rglob("coffrel-client.log")),
        "core log": b"".join(p.read_bytes() for p in console_dir.rglob("vesta-core.log")),
        "crash collector": json.dumps(logged(COLLECTOR)).encode("utf-8"),
        "screenshots' index": (run.shots / "index.html").read_bytes(),
    }
    check(places["console log"] and places["core log"], "the console and core logs exist")
    for what, value in run.secrets.items():
        for place, content in places.items():
            check(value.encode("utf-8") not in content, f"the {what} is in the {place}")


def expected_text(run, english, context=None):
    """The interface's text in the run's language, from the catalogue the console ships."""
    if run.language != "zh":
        return english
    tree = ElementTree.parse(ROOT / "app" / "translations" / "qml_zh_cn.ts")
    for message in tree.iter("message"):
        if message.findtext("source") == english:
            translation = message.find("translation")
            if translation is not None and translation.text:
                return translation.text
    raise CheckFailed(f"no Chinese text for {english!r} in qml_zh_cn.ts")


def step_chinese_face(run):
    step_sign_in(run)
    for name, english in [("createDomainButton", "Create Security Domain"),
                          ("welcomeText", None)]:
        item = run.driver.wait(name, timeout=30)
        if english:
            check(item["text"] == expected_text(run, english),
                  f"{name} reads {item['text']!r} in Chinese")
        else:
            check(item["text"] and re.search(r"[\u4e00-\u9fff]", item["text"]),
                  f"{name} reads {item['text']!r}, not Chinese")
    run.shot("console-face-zh")


# ----- main ------------------------------------------------------------------------------------

def run_language(args, language, steps):
    run = Run(args, language)
    try:
        run.start()
        for step in steps:
            print(f"e2e: {language}: {step.__name__[5:]}", flush=True)
            step(run)
    except Exception:
        if run.driver:
            try:
                run.shot("failure")
            except Exception as e:  # the grab is for people; the failure is what counts
                print(f"e2e: no screenshot of the failure: {e}", file=sys.stderr)
        print(run.output(), file=sys.stderr)
        raise
    finally:
        run.stop()


def bring_loopback_up():
    """A new network namespace starts with loopback down (SIOCSIFFLAGS through ioctl)."""
    import fcntl
    import socket
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


def reexec_in_namespace(argv):
    """Runs this script again inside a network namespace whose only interface is loopback."""
    if os.environ.get("COFFREL_E2E_IN_NETNS"):
        bring_loopback_up()
        return None
    env = dict(os.environ, COFFREL_E2E_IN_NETNS="1")
    command = ["unshare", "--net", sys.executable, "-B", str(Path(__file__).resolve()), *argv]
    return subprocess.run(command, env=env).returncode


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder (bin/Coffrel)")
    parser.add_argument("--shots", required=True, help="folder for the screenshots")
    parser.add_argument("--language", choices=["en", "zh", "both"], default="both")
    parser.add_argument("--netns", choices=["no", "auto", "yes"], default="no",
                        help="auto: in the namespace when run as root")
    args = parser.parse_args(argv)
    if args.netns == "yes" or (args.netns == "auto" and os.geteuid() == 0):
        if os.geteuid() != 0:
            print("e2e: the loopback-only namespace needs root; skipped", file=sys.stderr)
            return SKIPPED
        status = reexec_in_namespace(argv)
        if status is not None:
            return status
    started = time.monotonic()
    try:
        if args.language in ("en", "both"):
            run_language(args, "en", [step_sign_in, step_create, step_approve,
                                      step_encrypt_and_send, step_no_secret_left])
        if args.language in ("zh", "both"):
            run_language(args, "zh", [step_chinese_face])
    except CheckFailed as e:
        print(f"e2e: FAILED: {e}", file=sys.stderr)
        return 1
    print(f"e2e: passed in {time.monotonic() - started:.0f} s; screenshots in {args.shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
