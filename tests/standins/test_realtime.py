"""Tests of the realtime stand-in, with a small WebSocket client of their own."""

import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import time

import pytest

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Client:
    """Blocking WebSocket client: exact bytes in, frames out."""

    def __init__(self, port, path="/app/app-key?protocol=7", tls_ca=None, key=None, headers=None):
        raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        if tls_ca is not None:
            context = ssl.create_default_context(cafile=tls_ca)
            raw = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.sock = raw
        self.buffer = b""
        self.key = key or base64.b64encode(os.urandom(16)).decode("ascii")
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {self.key}",
                 "Sec-WebSocket-Version: 13"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("ascii"))

    def read_more(self):
        piece = self.sock.recv(1 << 20)
        if not piece:
            raise EOFError("connection closed")
        self.buffer += piece

    def response(self):
        while b"\r\n\r\n" not in self.buffer:
            self.read_more()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return int(lines[0].split()[1]), headers

    def need(self, n):
        while len(self.buffer) < n:
            self.read_more()

    def frame(self, header_only=False):
        """(fin, rsv, opcode, masked, announced length, payload); no payload with header_only."""
        self.need(2)
        first, second = self.buffer[0], self.buffer[1]
        length, pos = second & 0x7F, 2
        if length == 126:
            self.need(4)
            (length,) = struct.unpack(">H", self.buffer[2:4])
            pos = 4
        elif length == 127:
            self.need(10)
            (length,) = struct.unpack(">Q", self.buffer[2:10])
            pos = 10
        masked = bool(second & 0x80)
        pos += 4 if masked else 0
        if header_only:
            self.buffer = self.buffer[pos:]
            return bool(first & 0x80), (first >> 4) & 7, first & 0x0F, masked, length, b""
        self.need(pos + length)
        payload = self.buffer[pos:pos + length]
        self.buffer = self.buffer[pos + length:]
        return bool(first & 0x80), (first >> 4) & 7, first & 0x0F, masked, length, payload

    def message(self):
        fin, _, opcode, _, _, payload = self.frame()
        assert fin and opcode == 1, (fin, opcode, payload[:80])
        return json.loads(payload)

    def send(self, opcode, payload, masked=True):
        head = bytearray([0x80 | opcode])
        bit = 0x80 if masked else 0
        if len(payload) <= 125:
            head.append(bit | len(payload))
        else:
            head.append(bit | 126)
            head += struct.pack(">H", len(payload))
        if masked:
            key = os.urandom(4)
            head += key
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(bytes(head) + payload)

    def send_json(self, value):
        self.send(1, json.dumps(value, separators=(",", ":")).encode("utf-8"))

    def established(self):
        status, headers = self.response()
        assert status == 101
        message = self.message()
        assert message["event"] == "pusher:connection_established"
        return json.loads(message["data"])

    def close(self):
        self.sock.close()


def info(svc):
    return svc.control("GET", "/__control/realtime")


def frames(svc, conn=None):
    return [e for e in svc.requests() if e.get("kind") == "ws-frame"
            and (conn is None or e["conn"] == conn)]


def sign(secret, text):
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()


def test_handshake_confirmation_and_log(standins):
    svc = standins.start("realtime", "--activity-timeout", "30")
    port = info(svc)["ws_port"]
    client = Client(port, path="/ws/app/app-key?protocol=7&client=x")
    status, headers = client.response()
    assert status == 101
    assert headers["upgrade"] == "websocket"
    expected = base64.b64encode(hashlib.sha1(client.key.encode() + GUID).digest()).decode()
    assert headers["sec-websocket-accept"] == expected
    message = client.message()
    assert message["event"] == "pusher:connection_established"
    assert isinstance(message["data"], str)
    data = json.loads(message["data"])
    assert data["activity_timeout"] == 30 and data["socket_id"]
    client.close()
    entry = [e for e in svc.requests() if e.get("kind") == "ws-handshake"][0]
    assert entry["path"] == "/ws/app/app-key"
    assert entry["args"] == {"protocol": "7", "client": "x"}
    assert entry["headers"]["sec-websocket-version"] == "13"
    assert info(svc)["connections"][0]["socket_id"] == data["socket_id"]


def test_unknown_key_gets_error_and_close(standins):
    svc = standins.start("realtime")
    client = Client(info(svc)["ws_port"], path="/app/other")
    assert client.response()[0] == 101
    message = client.message()
    assert message["event"] == "pusher:error"
    assert message["data"]["code"] == 4001
    fin, _, opcode, _, _, payload = client.frame()
    assert opcode == 8 and struct.unpack(">H", payload)[0] == 4001


def test_pings_subscriptions_and_triggers(standins):
    svc = standins.start("realtime", "--app-secret", "s3cret")
    client = Client(info(svc)["ws_port"])
    socket_id = client.established()["socket_id"]

    client.send(9, b"hello")
    assert client.frame()[2:] == (10, False, 5, b"hello")
    client.send_json({"event": "pusher:ping", "data": {}})
    assert client.message() == {"event": "pusher:pong", "data": {}}

    client.send_json({"event": "pusher:subscribe", "data": {"channel": "news"}})
    ok = client.message()
    assert ok["event"] == "pusher_internal:subscription_succeeded" and ok["channel"] == "news"

    auth = "app-key:" + sign("s3cret", f"{socket_id}:private-a")
    assert svc.control("POST", "/__control/realtime/auth",
                       {"socket_id": socket_id, "channel": "private-a"})["auth"] == auth
    client.send_json({"event": "pusher:subscribe",
                      "data": {"channel": "private-a", "auth": "app-key:bad"}})
    refused = client.message()
    assert refused["event"] == "pusher:subscription_error"
    assert refused["data"]["status"] == 401
    client.send_json({"event": "pusher:subscribe", "data": {"channel": "private-a", "auth": auth}})
    assert client.message()["event"] == "pusher_internal:subscription_succeeded"

    member = json.dumps({"user_id": "u1", "user_info": {"name": "A"}})
    presence_auth = "app-key:" + sign("s3cret", f"{socket_id}:presence-r:{member}")
    client.send_json({"event": "pusher:subscribe", "data": {
        "channel": "presence-r", "auth": presence_auth, "channel_data": member}})
    joined = client.message()
    assert joined["event"] == "pusher_internal:subscription_succeeded"
    assert json.loads(joined["data"])["presence"]["ids"] == ["u1"]

    assert svc.control("POST", "/__control/realtime/trigger",
                       {"channel": "private-a", "event": "e", "data": {"x": 1}})["sent"] == 1
    assert client.message() == {"event": "e", "channel": "private-a", "data": {"x": 1}}
    client.send_json({"event": "pusher:unsubscribe", "data": {"channel": "private-a"}})
    client.send(9, b"sync")
    assert client.frame()[2] == 10
    assert svc.control("POST", "/__control/realtime/trigger",
                       {"channel": "private-a", "event": "e"})["sent"] == 0

    logged = frames(svc)
    assert all(e["masked"] for e in logged)
    assert logged[0]["opcode"] == 9 and logged[0]["text"] == "hello" and logged[0]["form"] == 7
    assert logged[1]["json"]["event"] == "pusher:ping"


def test_unmasked_client_frame_is_refused(standins):
    svc = standins.start("realtime")
    client = Client(info(svc)["ws_port"])
    client.established()
    client.send(1, b"{}", masked=False)
    fin, _, opcode, _, _, payload = client.frame()
    assert opcode == 8 and struct.unpack(">H", payload)[0] == 1002


@pytest.mark.parametrize("rule,status,check", [
    ({"ws": "status", "status": 200}, 200, None),
    ({"ws": "status", "status": 503}, 503, None),
    ({"ws": "bad_accept"}, 101, "accept"),
    ({"ws": "no_upgrade"}, 101, "upgrade"),
    ({"answer_headers": {"UPGRADE": "WebSocket", "CONNECTION": "keep-alive, Upgrade"}}, 101,
     "capitals"),
    ({"ws": "raw", "response": "HTTP/1.1 101 X\r\n\r\n", "pad_to": 100}, 101, "raw"),
])
def test_scripted_handshake_answers(standins, rule, status, check):
    svc = standins.start("realtime")
    svc.script(**rule)
    client = Client(info(svc)["ws_port"])
    got, headers = client.response()
    assert got == status
    if check == "accept":
        good = base64.b64encode(hashlib.sha1(client.key.encode() + GUID).digest()).decode()
        assert headers["sec-websocket-accept"] != good
    if check == "upgrade":
        assert "upgrade" not in headers
    if check == "capitals":
        assert headers["upgrade"] == "WebSocket"
        assert headers["connection"] == "keep-alive, Upgrade"
    if check == "raw":
        client.sock.settimeout(30)
        client.need(100 - 18)
        assert client.buffer == b"a" * (100 - 18)


def test_raw_answer_in_pieces_with_frames_behind(standins):
    svc = standins.start("realtime")
    svc.script(pieces=7, with_response=[{"json": {"event": "early"}}],
               established=False, steps=[{"text": "late"}])
    client = Client(info(svc)["ws_port"])
    assert client.response()[0] == 101
    assert client.message() == {"event": "early"}
    fin, _, opcode, _, _, payload = client.frame()
    assert opcode == 1 and payload == b"late"


def test_frame_steps(standins):
    svc = standins.start("realtime")
    svc.script(established=False, steps=[
        {"message": {"json": {"event": "big"}, "pad_to": 4194304}},
        {"message": {"text": "abcdefghi"}, "fragments": 3, "ping_after": 2, "ping_payload": "p"},
        {"frame": {"opcode": 1, "announce": 4194305, "header_only": True}},
        {"frame": {"opcode": 1, "announce": 2 ** 63, "form": 64, "header_only": True}},
        {"frame": {"opcode": 1, "rsv": 4, "payload": "x"}},
        {"frame": {"opcode": 1, "masked": True, "payload": "mm"}},
        {"frame": {"opcode": 1, "payload": {"size": 65536, "fill": "z"}}},
        {"close": 1000},
    ])
    client = Client(info(svc)["ws_port"])
    assert client.response()[0] == 101
    fin, rsv, opcode, masked, length, payload = client.frame()
    assert length == 4194304 and len(payload) == 4194304
    assert json.loads(payload)["event"] == "big"
    got = [client.frame() for _ in range(4)]
    assert [(f[0], f[2], f[5]) for f in got] == [
        (False, 1, b"abc"), (False, 0, b"def"), (True, 9, b"p"), (True, 0, b"ghi")]
    assert client.frame(header_only=True)[4] == 4194305
    assert client.frame(header_only=True)[4] == 2 ** 63
    assert client.frame()[1:3] == (4, 1)
    fin, rsv, opcode, masked, length, payload = client.frame()
    assert masked and length == 2
    fin, rsv, opcode, masked, length, payload = client.frame()
    assert length == 65536 and payload == b"z" * 65536
    assert client.frame()[2] == 8


def test_send_control_and_silence(standins):
    svc = standins.start("realtime")
    client = Client(info(svc)["ws_port"])
    client.established()
    svc.control("POST", "/__control/realtime/send",
                {"steps": [{"json": {"event": "pushed"}, "pieces": 3}]})
    assert client.message() == {"event": "pushed"}
    svc.script(ws="silent", seconds=1)
    quiet = Client(info(svc)["ws_port"])
    quiet.sock.settimeout(0.3)
    with pytest.raises(socket.timeout):
        quiet.response()


def test_tls_listener_with_generated_certificate(standins):
    svc = standins.start("realtime", "--tls")
    details = info(svc)
    assert details["wss_port"] and os.path.exists(details["cert"])
    client = Client(details["wss_port"], tls_ca=details["cert"])
    assert client.established()["socket_id"]
    raw = socket.create_connection(("127.0.0.1", details["wss_port"]), timeout=10)
    with pytest.raises(ssl.SSLCertVerificationError):
        ssl.create_default_context().wrap_socket(raw, server_hostname="127.0.0.1")
    raw.close()
    plain = standins.start("realtime")
    assert info(plain)["wss_port"] is None and info(plain)["cert"] is None


def test_idle_rule_counts_protocol_messages_only(standins):
    # An idle period well above the pause between the pings below, so that a slow turn of a
    # busy machine never lets a kept connection fall idle.
    svc = standins.start("realtime", "--idle-timeout", "1.5")
    port = info(svc)["ws_port"]

    # Ping frames are answered but do not restart the idle timer: the connection is closed
    # with 4201 although the client was never silent for a whole idle period.
    framed = Client(port)
    framed.established()
    start = time.monotonic()
    while True:
        assert time.monotonic() - start < 30, "the idle rule never closed the connection"
        time.sleep(0.2)
        framed.send(9, b"")
        _, _, opcode, _, _, payload = framed.frame()
        if opcode != 10:
            break
    assert opcode == 1
    assert json.loads(payload) == {"event": "pusher:error", "data": {
        "message": "Pong reply not received in time", "code": 4201}}
    _, _, opcode, _, _, payload = framed.frame()
    assert opcode == 8 and struct.unpack(">H", payload)[0] == 4201

    # Protocol pings keep a connection for several idle periods.
    kept = Client(port)
    socket_id = kept.established()["socket_id"]
    for _ in range(14):
        time.sleep(0.25)
        kept.send_json({"event": "pusher:ping", "data": {}})
        assert kept.message() == {"event": "pusher:pong", "data": {}}
    assert any(c["socket_id"] == socket_id and c["open"] for c in info(svc)["connections"])
    kept.close()

    closed = [e for e in svc.requests() if e.get("kind") == "ws-idle-closed"]
    assert [e["conn"] for e in closed] == [1]
