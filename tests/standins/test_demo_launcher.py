"""The demo launcher (demo.py) as the run command uses it: every stand-in its own process, each
path the console reaches answering, the realtime WebSocket on the port given, a port in use
named, every process stopped by its id, and the seeded state folder: applied once, with domain
keys the secrets stand-in unwraps, kept across restarts, and the requests a control call files."""

import asyncio
import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.parse
from pathlib import Path

import aiohttp
import ecdsa
import hvac
import pytest
import requests

import demo as demo_launcher
import demo_seed
import pages_standin
from conftest import DEMO_PORT_OPTIONS, HERE, PYTHON, TEST_CLIENT_ID, DemoRun, raw_http
from processes import running

ROLE = "kqzjqqk-ngl"
APP_KEY = "b03e6d19c2f87a4e0d5b91c3e7f26a80"
SEED = demo_seed.DemoSeed.load()
DEMO_ID, BOB_ID, CAROL_ID = (SEED.user_id(n) for n in ("demo", "bob", "carol"))
PASSWORDS = {u["name"]: u["password"] for u in SEED.seed["users"]}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parent_of(pid):
    with open(f"/proc/{pid}/stat", "r") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def new_key_pair():
    key = ecdsa.SigningKey.generate(curve=ecdsa.SECP256k1)
    return key.to_string().hex(), key.get_verifying_key().to_string().hex()


def vault_client(demo, token):
    session = requests.Session()
    session.trust_env = False
    client = hvac.Client(url=f"http://127.0.0.1:{demo.ports['secrets']}", session=session)
    auth = client.auth.jwt.jwt_login(role=ROLE, jwt=token)
    return client, "user-" + auth["auth"]["entity_id"]


def synced(demo, token, path):
    reply = demo.call(path, {"pageSize": -1}, token)
    assert reply["resultCode"] == 200, reply
    return reply["data"]


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """One launcher for the tests that only read, with its WebSocket on a port chosen here."""
    ws_port = free_port()
    run = DemoRun(tmp_path_factory.mktemp("demo") / "state", "--realtime-port", str(ws_port))
    run.ws_port_given = ws_port
    run.start()
    run.token = run.sign_in("demo", PASSWORDS["demo"])
    yield run
    assert run.stop() == 0


@pytest.fixture(scope="module")
def seeded(tmp_path_factory):
    """A launcher whose seeded records no test changes."""
    run = DemoRun(tmp_path_factory.mktemp("seeded") / "state").start()
    yield run
    assert run.stop() == 0


# Processes ------------------------------------------------------------------------------------

def test_every_standin_is_ready_as_a_process_of_its_own(demo):
    assert sorted(demo.ports) == ["collector", "pages", "realtime", "realtime_control",
                                  "secrets", "service", "sso", "transfer"]
    assert len(set(demo.pids)) == 7 and all(parent_of(p) == demo.proc.pid for p in demo.pids)
    served = {}
    for name, port in demo.ports.items():
        if name != "realtime":
            ping = raw_http(port, "GET", "/__control/ping").json()
            served[ping["service"]] = ping["state_dir"]
    assert sorted(served) == ["collector", "pages", "realtime", "secrets", "service", "sso",
                              "transfer"]
    assert all(d == str(demo.state_dir / name) for name, d in served.items())


# SIGKILL: the launcher cannot stop them; the stand-ins notice it is gone and end by themselves.
@pytest.mark.parametrize("sig,status", [(signal.SIGTERM, 0), (signal.SIGINT, 0),
                                        (signal.SIGKILL, -signal.SIGKILL)])
def test_a_signal_stops_every_process_it_started(tmp_path, sig, status):
    run = DemoRun(tmp_path / "state").start()
    assert all(p is not None and running(p) for p in run.processes)
    assert run.stop(sig) == status
    deadline = time.monotonic() + 60
    while any(running(p) for p in run.processes) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert not [p.pid for p in run.processes if running(p)]


def test_a_standin_that_ends_stops_the_launcher_and_the_others(tmp_path):
    run = DemoRun(tmp_path / "state").start()
    sso_pid = next(pid for pid in run.pids
                   if b"sso_standin.py" in Path(f"/proc/{pid}/cmdline").read_bytes())
    os.kill(sso_pid, signal.SIGKILL)
    assert run.wait() == 1
    assert "demo: sso stopped" in run.errors()
    assert not [p.pid for p in run.processes if running(p)]


@pytest.mark.parametrize("option,name", [("--service-port", "service"),
                                         ("--pages-port", "pages"),
                                         ("--realtime-port", "realtime")])
def test_a_port_in_use_stops_the_launcher_naming_it(tmp_path, option, name):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        run = DemoRun(tmp_path / "state", option, str(port)).start(expect_ready=False)
        assert run.wait() == 3
    assert run.ready == ""
    message = run.errors()
    assert f"port {port} ({name}) is already in use" in message and option in message
    assert "Traceback" not in message


def test_a_rerun_at_once_takes_the_same_fixed_ports(tmp_path):
    """The stand-ins' own connections (the code exchange, the key look-ups, the seed) leave
    their ports in TIME_WAIT when a run ends; that is no port in use."""
    fixed = []
    for option in DEMO_PORT_OPTIONS:
        fixed += [option, str(free_port())]
    run = DemoRun(tmp_path / "state", *fixed).start()
    try:
        run.sign_in("demo", PASSWORDS["demo"])
        for stand_in, path in [("service", "/wallet"), ("pages", "/docs/kofr")]:
            assert raw_http(run.ports[stand_in], "GET", path).status == 200
    finally:
        assert run.stop() == 0
    ports = dict(run.ports)
    run = DemoRun(tmp_path / "state", *fixed).start(expect_ready=False)
    try:
        assert run.ready.startswith("READY demo"), run.errors()
        assert run.ports == ports
    finally:
        assert run.stop() == 0


# Paths the console reaches --------------------------------------------------------------------

SIGN = "ab" * 65

# (path, payload) of the service; every one answers with the envelope's resultCode 200. Calls
# that change records act on seeded records no other case reads.
SERVICE_CALLS = [
    ("/api/domain/syncChanges", {"pageSize": -1}),
    ("/api/domain/list", {"pageSize": -1}),
    ("/api/instance/syncChanges", {"pageSize": -1}),
    ("/api/instance/list", {"domainCode": "Dd7145cf0a6a9"}),
    ("/api/instance/listAudit", {"domainCode": "Dd7145cf0a6a9"}),
    ("/api/instanceApply/syncChanges", {"pageSize": -1, "applyType": 1}),
    ("/api/instanceApply/listAudit", {"applyType": 2, "domainCode": "Dd7145cf0a6a9"}),
    ("/api/instanceApply/files", {"applyCode": "APS1", "pageNo": 1, "pageSize": -1}),
    ("/api/message/list", {"pageSize": -1}),
    ("/api/message/update", {"messageCode": "MSD01", "isRead": 1}),
    ("/api/message/readAll", {}),
    ("/api/domain/update/remarks", {"domainCode": "Dd7145cf0a6a9", "remarks": "new remarks"}),
    ("/api/domain/update", {"domainCode": "D5ecc62b404c2", "visibleNames": [
        {"authUserId": BOB_ID, "authUserName": "bob"}]}),
    ("/api/domain/archive", {"domainCode": "D5ecc62b404c2"}),
    ("/api/domain/unarchive", {"domainCode": "D5ecc62b404c2"}),
    ("/api/domain/disable", {"domainCode": "Dcaa5959d0d40"}),
    ("/api/domain/delete", {"domainCode": "Dcaa5959d0d40"}),
    ("/api/instance/detail", {"instanceCode": "I45a18d6639f9"}),
    ("/api/instance/approve", {"instanceCode": "Iae2ba3482f35", "isApproved": 1,
                               "encryptedDomainPriKey": "wrapped"}),
    ("/api/instance/run", {"instanceCode": "I44138aeaf3e4"}),
    ("/api/instance/create", {"domainCode": "Dd7145cf0a6a9", "instanceName": "new",
                              "volumnId": "v1", "volumnSize": 1024}),
    ("/api/instance/delete", {"instanceCode": "Id24c80bca8db"}),
    ("/api/instanceApply/create", {"applyType": 2, "applyReason": "r",
                                   "instanceCode": "I45a18d6639f9", "instanceApplyFileList": [
                                       {"fileName": "a.csv", "fileHash": "ab" * 32,
                                        "fileSize": 3}]}),
    ("/api/instanceApply/approve", {"applyCode": "APS3", "fileCode": "FCS5", "isApproved": 1,
                                    "approveSign": SIGN}),
    ("/api/instanceApply/removeWhitelist", {"applyCode": "APS1", "fileCode": "FCS3"}),
    ("/api/user/arrears/overview", {}),
]


@pytest.mark.parametrize("path,payload", SERVICE_CALLS, ids=[c[0] for c in SERVICE_CALLS])
def test_each_service_path_answers(demo, path, payload):
    reply = demo.call(path, payload, demo.token)
    assert (reply["resultCode"], reply["resultDesc"]) == (200, "success"), reply


def test_the_paths_outside_the_session_answer(demo):
    """The update check (no token), the sign-in's code exchange (a spent code), the single sign-on,
    the secrets service through an independent client, the transfer rooms and signalling, and
    the collector."""
    sso = demo.ports["sso"]
    latest = demo.call("/api/appVersion/latest/info")
    assert latest["resultCode"] == 200 and latest["data"]["versionNo"] == "1.1.4"
    assert demo.call("/api/user/login/callback", {"code": "spent"})["resultCode"] == 401

    query = urllib.parse.urlencode({"client_id": TEST_CLIENT_ID, "response_type": "code",
                                    "redirect_uri": "http://127.0.0.1:18081/account/callback/",
                                    "scope": "read", "state": "1-a"})
    page = raw_http(sso, "GET", "/login/oauth/authorize?" + query)
    assert page.status == 200 and b'id="password"' in page.body
    assert raw_http(sso, "GET", "/account/callback/?code=c&state=1-a").status == 404
    bearer = {"Authorization": "Bearer " + demo.token}
    assert raw_http(sso, "GET", "/api/get-account?access_token=" + demo.token,
                    headers=bearer).json()["data"]["id"] == DEMO_ID
    found = raw_http(sso, "GET", "/api/get-user?" + urllib.parse.urlencode(
        {"id": "coffrel/bob", "access_token": demo.token}), headers=bearer).json()
    assert found["data"]["id"] == BOB_ID
    by_id = raw_http(sso, "GET", "/api/get-user?userId=" + CAROL_ID,
                     headers={"token": demo.token}).json()
    assert by_id["data"]["name"] == "carol"
    assert raw_http(sso, "GET", "/.well-known/jwks").json()["keys"]

    client, key = vault_client(demo, demo.token)
    assert client.secrets.transit.read_key(name=key)["data"]["name"] == key
    plain = base64.b64encode(b"text").decode()
    wrapped = client.secrets.transit.encrypt_data(name=key, plaintext=plain)["data"]["ciphertext"]
    assert client.secrets.transit.decrypt_data(name=key, ciphertext=wrapped)["data"][
        "plaintext"] == plain
    data_key = client.secrets.transit.generate_data_key(name=key, key_type="plaintext")["data"]
    assert len(base64.b64decode(data_key["plaintext"])) == 32

    transfer = demo.ports["transfer"]
    room = raw_http(transfer, "POST", "/api/create-room").json()
    assert room["success"]
    info = raw_http(transfer, "GET", "/api/room-info?code=" + room["code"]).json()
    assert info["exists"] and not info["sender_online"]

    async def join():
        async with aiohttp.ClientSession() as http:
            async with http.ws_connect(f"http://127.0.0.1:{transfer}/api/ws/webrtc?code="
                                       f"{room['code']}&role=sender&channel=c"):
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    state = raw_http(transfer, "GET", "/api/room-info?code=" + room["code"])
                    if state.json()["sender_online"]:
                        return True
                    await asyncio.sleep(0.1)
                return False
    assert asyncio.run(join())

    envelope = (json.dumps({"event_id": "a" * 32}) + "\n" + json.dumps({"type": "event"}) + "\n"
                + json.dumps({"event_id": "a" * 32, "message": "demo"}) + "\n").encode()
    auth = "Sentry sentry_version=7, sentry_key=5e2f0c7a91d34b6e8a0f1c2d3b4e5f60, sentry_client=t"
    sent = raw_http(demo.ports["collector"], "POST", "/api/19/envelope/", envelope,
                    {"X-Sentry-Auth": auth, "Content-Type": "application/x-sentry-envelope"})
    assert sent.status == 200 and sent.json()["id"] == "a" * 32


@pytest.mark.parametrize("stand_in,path", [("service", "/wallet")] + [
    ("pages", path) for path in pages_standin.PAGES])
def test_wallet_and_every_page_answer_with_html(demo, stand_in, path):
    reply = raw_http(demo.ports[stand_in], "GET", path)
    assert reply.status == 200 and reply.headers["content-type"].startswith("text/html")
    assert reply.body.startswith(b"<!DOCTYPE html>") and b"<title>" in reply.body


def test_the_realtime_websocket_answers_on_the_port_given(demo):
    assert demo.ports["realtime"] == demo.ws_port_given

    async def handshake():
        async with aiohttp.ClientSession() as http:
            async with http.ws_connect(
                    f"ws://127.0.0.1:{demo.ws_port_given}/app/{APP_KEY}?protocol=7") as ws:
                return json.loads((await ws.receive(timeout=10)).data)
    first = asyncio.run(handshake())
    assert first["event"] == "pusher:connection_established"
    assert json.loads(first["data"])["socket_id"]


# The seed -------------------------------------------------------------------------------------

def test_the_demo_users_sync_shows_the_seed(seeded):
    run = seeded
    token = run.sign_in("demo", PASSWORDS["demo"])
    domains = {d["domainCode"]: d for d in synced(run, token, "/api/domain/syncChanges")}
    own = [d for d in domains.values() if d["authUserId"] == DEMO_ID]
    assert len([d for d in own if d["domainStatus"] == 1 and not d["isArchived"]
                and d["visibleUsers"]]) == 2
    assert len([d for d in own if d["domainStatus"] == 0]) == 1
    assert len([d for d in own if d["isArchived"] == 1]) == 1
    others = [d for d in domains.values() if d["authUserId"] != DEMO_ID]
    assert [[u["authUserId"] for u in d["visibleUsers"]] for d in others] == [[DEMO_ID]]

    instances = synced(run, token, "/api/instance/syncChanges")
    assert {i["instanceStatus"] for i in instances} == set(range(7))
    assert {i["authUserId"] for i in instances} == {BOB_ID, CAROL_ID}

    applies = synced(run, token, "/api/instanceApply/syncChanges")
    whitelist = [a for a in applies if a["applyType"] == 1]
    assert len(whitelist) == 1
    files = whitelist[0]["fileList"]
    assert [f["fileName"].startswith("argv[exact]: ") for f in files] == [True, False, False]
    assert [f["isMaster"] for f in files] == [0, 1, 0]
    exports = [a for a in applies if a["applyType"] == 2]
    assert len(exports) == 2 and all(f["isApproved"] == 0 for a in exports
                                     for f in a["fileList"])

    messages = synced(run, token, "/api/message/list")
    assert len(messages) == 25 and sum(m["isRead"] == 0 for m in messages) == 3

    # The third user sees only the domains she is a visible user of, only her own request,
    # and none of the demo user's messages.
    carol = run.sign_in("carol", PASSWORDS["carol"])
    seen = {d["domainCode"] for d in synced(run, carol, "/api/domain/syncChanges")}
    assert seen == {"Dd7145cf0a6a9", "D5ecc62b404c2", "Dca390f589c85"}
    assert [a["applyCode"] for a in synced(run, carol, "/api/instanceApply/syncChanges")] == \
        ["APS3"]
    assert synced(run, carol, "/api/message/list") == []


def test_the_larger_seed_adds_domains_and_messages_to_the_demo_users_sync(tmp_path):
    run = DemoRun(tmp_path / "state", "--large-seed").start()
    try:
        token = run.sign_in("demo", PASSWORDS["demo"])
        domains = synced(run, token, "/api/domain/syncChanges")
        codes = {d["domainCode"] for d in domains}
        # 1 000 in all, the demo user's 4 and the one of bob's it sees among them, each once.
        assert len(domains) == len(codes) == 1000
        assert {"Dd7145cf0a6a9", "D5ecc62b404c2", "Dca390f589c85"} <= codes
        assert all(len(c) == 13 and c[0] == "D" and int(c[1:], 16) >= 0 for c in codes)
        assert len({d["domainPubKey"] for d in domains}) == 1000
        messages = synced(run, token, "/api/message/list")
        assert len(messages) == 10000 and sum(m["isRead"] == 0 for m in messages) == 3
        assert len({m["messageCode"] for m in messages}) == 10000
        # The other users' view is the normal seed's.
        carol = run.sign_in("carol", PASSWORDS["carol"])
        assert len(synced(run, carol, "/api/domain/syncChanges")) == 3
        assert synced(run, carol, "/api/message/list") == []
    finally:
        assert run.stop() == 0


def test_the_larger_seed_takes_its_message_and_unread_counts():
    # The sign-in benchmark's seed: 12 000 messages, the newest 1 000 of them unread.
    messages = SEED.enlarged(messages=12000, unread=1000).message_records()
    assert len(messages) == len({m["messageCode"] for m in messages}) == 12000
    unread = [m for m in messages if m["isRead"] == 0]
    assert unread == messages[:1000]
    assert min(m["createTime"] for m in unread) > max(m["createTime"] for m in messages[1000:])
    # Without a count the seed's own 3 stay unread, and the seed itself is left as it was.
    assert sum(m["isRead"] == 0 for m in SEED.enlarged(messages=30).message_records()) == 3
    assert SEED.seed["messages"]["unread"] == 3
    # The launcher's options reach it; by default the memory benchmark's seed.
    args = demo_launcher.parse_args(["--large-seed", "--large-seed-messages", "12000",
                            "--large-seed-unread", "1000"])
    assert (args.large_seed_messages, args.large_seed_unread) == (12000, 1000)
    default = demo_launcher.parse_args(["--large-seed"])
    assert (default.large_seed_messages, default.large_seed_unread) == (10000, None)


def test_seeded_private_keys_unwrap_to_their_public_keys(seeded):
    run = seeded
    state = raw_http(run.ports["service"], "GET", "/__control/state").json()
    tokens = {name: run.sign_in(name, PASSWORDS[name]) for name in ("demo", "bob")}
    owners = {DEMO_ID: "demo", BOB_ID: "bob"}
    clients = {name: vault_client(run, token) for name, token in tokens.items()}
    public_keys = set()
    for domain in state["domains"]:
        client, key = clients[owners[domain["authUserId"]]]
        plain = client.secrets.transit.decrypt_data(
            name=key, ciphertext=domain["domainPriKey"])["data"]["plaintext"]
        private_hex = base64.b64decode(plain).decode("ascii")
        assert len(private_hex) == 64 and private_hex == private_hex.lower()
        signing = ecdsa.SigningKey.from_string(bytes.fromhex(private_hex),
                                               curve=ecdsa.SECP256k1)
        assert signing.get_verifying_key().to_string().hex() == domain["domainPubKey"]
        public_keys.add(domain["domainPubKey"])
    assert len(public_keys) == len(state["domains"]) == 5
    # Another user's transit key does not open them.
    demo_client, _ = clients["demo"]
    bob_domain = next(d for d in state["domains"] if d["authUserId"] == BOB_ID)
    _, bob_key = clients["bob"]
    with pytest.raises(hvac.exceptions.Forbidden):
        demo_client.secrets.transit.decrypt_data(name=bob_key,
                                                 ciphertext=bob_domain["domainPriKey"])


def test_the_seed_is_applied_once_and_a_reset_applies_it_again(tmp_path):
    state_dir = tmp_path / "state"

    def snapshot():
        run = DemoRun(state_dir).start()
        try:
            service = raw_http(run.ports["service"], "GET", "/__control/state").json()
            sso = raw_http(run.ports["sso"], "GET", "/__control/state").json()
        finally:
            assert run.stop() == 0
        keys = sorted(d["domainPubKey"] for d in service["domains"])
        counts = {c: len(service[c]) for c in ("domains", "instances", "applies", "messages")}
        return keys, counts, sso["users"]

    first = snapshot()
    assert first[1] == {"domains": 5, "instances": 8, "applies": 3, "messages": 25}
    assert all("password" not in u and u["_password"].startswith("pbkdf2-sha256$")
               for u in first[2])
    assert snapshot() == first
    run = DemoRun(state_dir, "--reset").start()
    try:
        again = raw_http(run.ports["service"], "GET", "/__control/state").json()
        assert len(again["domains"]) == 5
        assert sorted(d["domainPubKey"] for d in again["domains"]) != first[0]
    finally:
        assert run.stop() == 0


# (XDG_STATE_HOME, the folder under tmp_path the launcher uses without --state)
DEFAULT_FOLDERS = [
    ("{tmp}/xdg", "xdg/coffrel-demo"),
    ("", "home/.local/state/coffrel-demo"),
    ("relative/state", "home/.local/state/coffrel-demo"),
]


@pytest.mark.parametrize("xdg,expected", DEFAULT_FOLDERS)
def test_without_a_folder_given_the_state_lies_under_the_users_state_home(tmp_path, xdg,
                                                                          expected):
    folder = tmp_path / expected
    folder.parent.mkdir(parents=True)
    env = {"XDG_STATE_HOME": xdg.format(tmp=tmp_path), "HOME": str(tmp_path / "home")}
    run = DemoRun(folder, env=env, given_state=False).start()
    try:
        ping = raw_http(run.ports["service"], "GET", "/__control/ping").json()
        assert ping["state_dir"] == str(folder / "service")
        state = raw_http(run.ports["service"], "GET", "/__control/state").json()
        assert len(state["domains"]) == 5
    finally:
        assert run.stop() == 0
    assert f"demo: state folder {folder}" in run.errors()
    # Kept between runs.
    assert (folder / "coffrel-demo.json").is_file() and (folder / "service").is_dir()


def test_a_folder_that_is_not_the_launchers_is_neither_used_nor_removed(tmp_path):
    folder = tmp_path / "papers"
    folder.mkdir()
    (folder / "notes.txt").write_text("keep")
    run = DemoRun(folder, "--reset").start(expect_ready=False)
    assert run.wait() == 2
    assert "neither empty nor a demo state folder" in run.errors()
    assert (folder / "notes.txt").read_text() == "keep"


def test_records_and_decisions_survive_a_restart(tmp_path):
    state_dir = tmp_path / "state"
    private_hex, public_hex = new_key_pair()
    run = DemoRun(state_dir).start()
    try:
        token = run.sign_in("demo", PASSWORDS["demo"])
        client, key = vault_client(run, token)
        wrapped = client.secrets.transit.encrypt_data(
            name=key, plaintext=base64.b64encode(private_hex.encode()).decode())["data"][
            "ciphertext"]
        created = run.call("/api/domain/create", {
            "domainName": "Fresh domain", "domainPubKey": public_hex, "domainPriKey": wrapped,
            "remarks": "", "payType": 1}, token)
        assert created["resultCode"] == 200
        code = created["data"]["domainCode"]
        decided = run.call("/api/instanceApply/approve", {
            "applyCode": "APS2", "fileCode": "FCS4", "isApproved": 1, "approveSign": SIGN},
            token)
        assert decided["resultCode"] == 200
        bob = run.sign_in("bob", PASSWORDS["bob"])
        filed = run.call("/api/instanceApply/create", {
            "applyType": 1, "applyReason": "r", "instanceCode": "I45a18d6639f9",
            "instanceApplyFileList": [{"fileName": "tool", "fileHash": "cd" * 32,
                                       "fileSize": 1, "isMaster": 1}]}, bob)
        before = filed["data"]["applyCode"]
    finally:
        assert run.stop() == 0

    run = DemoRun(state_dir).start()
    try:
        token = run.sign_in("demo", PASSWORDS["demo"])
        domains = {d["domainCode"]: d for d in synced(run, token, "/api/domain/syncChanges")}
        assert domains[code]["domainPubKey"] == public_hex
        client, key = vault_client(run, token)
        plain = client.secrets.transit.decrypt_data(
            name=key, ciphertext=domains[code]["domainPriKey"])["data"]["plaintext"]
        assert base64.b64decode(plain).decode() == private_hex
        applies = {a["applyCode"]: a for a in synced(run, token,
                                                     "/api/instanceApply/syncChanges")}
        decided_file = applies["APS2"]["fileList"][0]
        assert (decided_file["isApproved"], decided_file["approveSign"]) == (1, SIGN)
        # The code counters went on: a new apply does not take a code a stored one has.
        bob = run.sign_in("bob", PASSWORDS["bob"])
        filed = run.call("/api/instanceApply/create", {
            "applyType": 2, "applyReason": "r", "instanceCode": "I44138aeaf3e4",
            "instanceApplyFileList": [{"fileName": "x.csv", "fileHash": "ef" * 32,
                                       "fileSize": 1}]}, bob)
        assert filed["data"]["applyCode"] not in applies and before in applies
    finally:
        assert run.stop() == 0


def test_the_switches_are_kept_in_the_state_folder(tmp_path):
    state_dir = tmp_path / "state"
    run = DemoRun(state_dir, "--update-available", "yes", "--arrears", "paused").start()
    try:
        latest = run.call("/api/appVersion/latest/info")["data"]
        assert latest["versionNo"] == "1.1.5" and latest["sizeWin"] == "2MB"
        path = urllib.parse.urlsplit(latest["downloadWin"]).path
        assert latest["downloadWin"].startswith(f"http://127.0.0.1:{run.ports['service']}/")
    finally:
        assert run.stop() == 0
    assert json.loads((state_dir / "switches.json").read_text()) == {
        "updateAvailable": True, "arrears": "paused"}

    run = DemoRun(state_dir).start()
    try:
        token = run.sign_in("demo", PASSWORDS["demo"])
        assert run.call("/api/user/arrears/overview", {}, token)["data"] == {
            "isArrears": True, "isPaused": True, "balance": -42.5}
        installer = raw_http(run.ports["service"], "GET", path)
        assert installer.status == 200 and len(installer.body) == 2 * 1024 * 1024
        assert run.call("/api/appVersion/latest/info")["data"]["versionNo"] == "1.1.5"
    finally:
        assert run.stop() == 0

    run = DemoRun(state_dir, "--update-available", "no", "--arrears", "no").start()
    try:
        assert run.call("/api/appVersion/latest/info")["data"]["versionNo"] == "1.1.4"
        assert raw_http(run.ports["service"], "GET", path).status == 404
        token = run.sign_in("demo", PASSWORDS["demo"])
        assert run.call("/api/user/arrears/overview", {}, token)["data"]["isArrears"] is False
    finally:
        assert run.stop() == 0


def test_the_control_call_files_requests_the_demo_user_sees_and_the_third_does_not(tmp_path):
    run = DemoRun(tmp_path / "state").start()
    try:
        token = run.sign_in("demo", PASSWORDS["demo"])
        _, public_hex = new_key_pair()
        created = run.call("/api/domain/create", {
            "domainName": "Brand new", "domainPubKey": public_hex, "domainPriKey": "vault:v1:x",
            "remarks": "", "payType": 0}, token)
        code = created["data"]["domainCode"]
        done = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                               str(run.ports["service"])], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        assert done.returncode == 0, done.stderr
        filed = json.loads(done.stdout)
        assert filed["domainCode"] == code

        def seen(user_token):
            instances = {i["instanceCode"]: i for i in synced(run, user_token,
                                                              "/api/instance/syncChanges")}
            applies = {a["applyCode"]: a for a in synced(run, user_token,
                                                         "/api/instanceApply/syncChanges")}
            return instances.get(filed["instanceCode"]), applies.get(filed["applyCode"])

        instance, apply = seen(token)
        assert (instance["instanceStatus"], instance["authUserId"]) == (1, BOB_ID)
        assert (apply["applyType"], apply["domainCode"], apply["instanceCode"]) == \
            (2, code, filed["instanceCode"])
        assert apply["fileList"][0]["isApproved"] == 0
        assert len(apply["fileList"][0]["fileHash"]) == 64
        assert seen(run.sign_in("carol", PASSWORDS["carol"])) == (None, None)
        applies = {a["applyCode"]: a for a in synced(run, token, "/api/instanceApply/syncChanges")}
        whitelist = applies[filed["whitelistApplyCode"]]
        assert (whitelist["applyType"], whitelist["domainCode"], whitelist["instanceCode"]) == \
            (1, code, filed["instanceCode"])
        assert [f["fileCode"] for f in whitelist["fileList"]] == filed["whitelistFileCodes"]
        assert [f["isMaster"] for f in whitelist["fileList"]] == [0, 1, 0]
        assert whitelist["fileList"][0]["fileName"].startswith("argv[exact]: ")

        # A file added under the whitelist request, the others kept as they are.
        done = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                               str(run.ports["service"]), "--change",
                               filed["whitelistApplyCode"], "--add", "ADDED-evil.so",
                               "--keep-files"], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        assert done.returncode == 0, done.stderr
        added = json.loads(done.stdout)
        assert "previousHash" not in added
        applies = {a["applyCode"]: a for a in synced(run, token, "/api/instanceApply/syncChanges")}
        after = applies[filed["whitelistApplyCode"]]["fileList"]
        assert after[:3] == whitelist["fileList"]
        assert [(f["fileCode"], f["fileName"], f["fileHash"]) for f in after[3:]] == \
            [(added["addedFileCode"], "ADDED-evil.so", added["addedFileHash"])]
        alone = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                                str(run.ports["service"]), "--change",
                                filed["whitelistApplyCode"], "--keep-files"],
                               capture_output=True, text=True, timeout=60)
        assert alone.returncode == 1 and "400" in alone.stderr

        # The request changes while open: its file takes another name and hash, a file is added;
        # the owner's next sync sends the request so changed.
        before = apply["fileList"][0]
        done = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                               str(run.ports["service"]), "--change", filed["applyCode"],
                               "--add", "ADDED-evil.so"], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        assert done.returncode == 0, done.stderr
        change = json.loads(done.stdout)
        assert (change["fileCode"], change["previousHash"]) == (filed["fileCode"],
                                                                before["fileHash"])
        assert change["fileName"] == before["fileName"].replace(".csv", "-CHANGED.csv")
        _, apply = seen(token)
        files = {f["fileCode"]: f for f in apply["fileList"]}
        assert (files[filed["fileCode"]]["fileName"], files[filed["fileCode"]]["fileHash"]) == \
            (change["fileName"], change["fileHash"])
        assert change["fileHash"] != before["fileHash"] and len(change["fileHash"]) == 64
        assert files[change["addedFileCode"]]["fileName"] == "ADDED-evil.so"
        missing = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                                  str(run.ports["service"]), "--change", "AP-none"],
                                 capture_output=True, text=True, timeout=60)
        assert missing.returncode == 1 and "404" in missing.stderr
        # The domain owner can decide it: the approval is kept.
        decided = run.call("/api/instanceApply/approve", {
            "applyCode": filed["applyCode"], "fileCode": filed["fileCode"], "isApproved": 1,
            "approveSign": SIGN}, token)
        assert decided["resultCode"] == 200
    finally:
        assert run.stop() == 0


def test_the_request_script_names_a_missing_service(tmp_path):
    done = subprocess.run([PYTHON, str(HERE / "demo_request.py"), "--service-port",
                           str(free_port())], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "does not answer" in done.stderr
