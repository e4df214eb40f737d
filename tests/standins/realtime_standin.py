"""Stand-in of the realtime service: Pusher channels protocol 7 over WebSocket (RFC 6455).

    realtime_standin.py --port 0 --state DIR [--ws-port N] [--tls] [--app-key K] [--app-secret S]
                        [--activity-timeout N] [--idle-timeout SECONDS]

The main port (--port) serves the runner's control API only. The WebSocket is served by raw
asyncio servers of its own (frame-level control) on further ports of the same host:
    "ws" always, on --ws-port (default 0: a free port; a port in use ends the start-up with
    exit status 1 before READY); "wss" with --tls, on a free port, using a self-signed
    certificate for 127.0.0.1 made with the openssl tool at start (DIR/realtime-cert.pem,
    DIR/realtime-key.pem).
Defaults: --app-key "app-key", --app-secret "app-secret", --activity-timeout 120, no idle rule.

Idle rule (--idle-timeout SECONDS, or "idle_timeout" in a connection's rule; 0 turns it off):
    the real server restarts a connection's idle timer only when it sends a protocol (text)
    message, a received "pusher:ping" included since it is answered with "pusher:pong"; WebSocket
    ping and pong frames do not count. A confirmed connection whose timer runs out is sent
    {"event": "pusher:error", "data": {"message": "Pong reply not received in time",
    "code": 4201}} and a close frame with code 4201, and is closed.

Normal service of a connection:
    The upgrade request must be a GET with "Upgrade: websocket", a "Connection" header listing
    "upgrade", "Sec-WebSocket-Version: 13" and a "Sec-WebSocket-Key"; otherwise 400. The answer
    is 101 with the RFC 6455 accept value. Then, when the path ends in "/app/<app key>", the
    server sends {"event": "pusher:connection_established", "data": "<JSON text of
    {"socket_id": "<n>.<m>", "activity_timeout": N}>"}; for any other key it sends a
    pusher:error {"message": "App key <k> not in this cluster", "code": 4001} and closes.
    Client frames must be masked (an unmasked one closes the connection with 1002). A ping is
    answered with a pong carrying the same payload; a close frame with a close frame. Text:
        pusher:ping         -> {"event": "pusher:pong", "data": {}}
        pusher:subscribe    public channels are joined at once; "private-" and "presence-"
                            channels need "auth" = "<app key>:<hex HMAC-SHA256 with the app
                            secret of '<socket_id>:<channel>' (private) or
                            '<socket_id>:<channel>:<channel_data>' (presence)>"; presence needs
                            "channel_data" as JSON text with a "user_id". Success sends
                            pusher_internal:subscription_succeeded (data "{}" or, for presence,
                            the JSON text of {"presence": {"ids", "hash", "count"}}); failure
                            sends {"event": "pusher:subscription_error", "channel": C,
                            "data": {"type": "AuthError", "error": text, "status": 401}}.
        pusher:unsubscribe  leaves the channel
    Any other text is only logged.

Request log entries of this service (GET /__control/requests):
    {"kind": "ws-handshake", "conn", "tls", "method", "target", "path", "query", "args",
     "headers"}                                    every upgrade request as received
    {"kind": "ws-frame", "conn", "opcode", "fin", "masked", "length", "form" (7, 16 or 64:
     the length encoding), "text" | "base64",
     "json" (when the text is JSON)}               every frame received (unmasked payload)
    {"kind": "ws-idle-closed", "conn", "socket_id"} the idle rule closed the connection
    {"kind": "ws-closed", "conn"}                  the TCP connection ended

Scripted rules (the runner's queue; taken at each upgrade request with method "GET" and the
request path). Keys of such a rule:
    "ws": "accept" (default)  the normal service, with these options:
          "established": false        no connection confirmation is sent
          "established_data": value   the confirmation's "data" member as given
          "socket_id", "activity_timeout"   values for the confirmation
          "idle_timeout": seconds     the idle rule for this connection (see above)
          "with_response": [step...]  frames written in the same write as the 101 answer
          "answer_headers": {name: v} the Upgrade and Connection lines of the 101 answer, in
                                      place of "Upgrade: websocket" and "Connection: Upgrade"
          "pieces": n                 the 101 answer (and "with_response") written in pieces of
                                      n bytes with short pauses between
          "steps": [step...]          run right after the confirmation
          "serve": false              after the steps, read and log frames but answer nothing
    "ws": "status"      answer with HTTP "status" (default 200), then close
    "ws": "bad_accept"  101 with a wrong Sec-WebSocket-Accept
    "ws": "no_upgrade"  101 without the Upgrade header
    "ws": "raw"         writes "response" (text) or "response_base64" as the whole answer
                        ("pad_to": n appends "a"s up to n bytes), then keeps the connection
                        open without serving it
    "ws": "silent"      reads the request and never answers ("seconds", default 30)
    "ws": "drop"        closes the TCP connection without any answer
Steps (in "steps", "with_response" and the send control call), each an object:
    {"json": value}                       one text frame holding the compact JSON of value
    {"text": "..."}                       one text frame
    {"message": payload, "opcode": 1, "fragments": k, "ping_after": i, "ping_payload": "p"}
                                          one message in k fragments (opcode, then k-1
                                          continuations); with "ping_after" a ping goes after
                                          fragment i (1-based)
    {"frame": {"opcode": 1, "fin": true, "rsv": 0, "masked": false, "payload": payload,
               "announce": n, "form": 7 | 16 | 64, "header_only": false}}
                                          one frame exactly as described; "announce" writes that
                                          length whatever the payload, "form" forces the length
                                          encoding, "header_only" sends no payload
    {"ping": "payload"}, {"pong": "payload"}
    {"close": code}                       a close frame, then the TCP connection is closed
    {"drop": true}                        closes the TCP connection at once
    {"sleep": seconds}
    {"bytes_base64": "..."}               raw bytes
  "payload" is text, or {"text": t} / {"base64": b} / {"json": v} / {"size": n, "fill": "a"},
  any of them with "pad_to": n (JSON: the "data" string member is padded so that the compact
  JSON text is exactly n bytes; text: "a"s are appended; the payload then has n bytes).
  Any step may carry "pieces": n (its bytes go out in pieces of n bytes with pauses of "pause"
  seconds, default 0.02, between them).

Control API (besides the runner's, see standin.py):
    GET  /__control/realtime        {"ws_port", "wss_port" (null without --tls), "cert" (path or
                                    null), "app_key", "connections": [{"id", "open", "socket_id",
                                    "channels", "tls"}]}
    POST /__control/realtime/send   {"conn": id (default: the newest open one), "steps": [...]}
                                    -> {"sent": true}
    POST /__control/realtime/trigger {"channel", "event", "data", "user_id"?}: the event goes to
                                    every open connection in the channel -> {"sent": n}
    POST /__control/realtime/auth   {"socket_id", "channel", "channel_data"?} -> {"auth": text}
"""

import asyncio
import base64
import hashlib
import hmac
import json
import ssl
import struct
import subprocess
from urllib.parse import parse_qsl, urlsplit

from aiohttp import web

import standin

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_HEAD = 64 * 1024
MAX_CLIENT_FRAME = 16 * 1024 * 1024
PIECE_PAUSE = 0.02


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode("latin-1") + GUID).digest()).decode("ascii")


def build_payload(payload):
    """Bytes of a payload description (see the module docstring)."""
    if payload is None:
        return b""
    if isinstance(payload, str):
        return payload.encode("utf-8")
    pad_to = payload.get("pad_to")
    if "json" in payload:
        value = payload["json"]
        data = compact(value).encode("utf-8")
        if pad_to is not None:
            if not isinstance(value, dict):
                raise ValueError("pad_to with json needs an object")
            value = dict(value)
            value["data"] = ""
            base = len(compact(value).encode("utf-8"))
            if base > pad_to:
                raise ValueError("pad_to smaller than the message")
            value["data"] = "a" * (pad_to - base)
            data = compact(value).encode("utf-8")
        return data
    if "base64" in payload:
        data = base64.b64decode(payload["base64"])
    elif "size" in payload:
        data = (payload.get("fill", "a").encode("utf-8") or b"a")[:1] * int(payload["size"])
    else:
        data = str(payload.get("text", "")).encode("utf-8")
    if pad_to is not None and len(data) < pad_to:
        data += b"a" * (pad_to - len(data))
    return data


def encode_frame(opcode, payload, fin=True, rsv=0, masked=False, announce=None, form=None,
                 header_only=False):
    length = len(payload) if announce is None else int(announce)
    head = bytearray([(0x80 if fin else 0) | ((rsv & 7) << 4) | (opcode & 0x0F)])
    mask_bit = 0x80 if masked else 0
    if form is None:
        form = 7 if length <= 125 else 16 if length <= 0xFFFF else 64
    if form == 7:
        head.append(mask_bit | length)
    elif form == 16:
        head.append(mask_bit | 126)
        head += struct.pack(">H", length)
    else:
        head.append(mask_bit | 127)
        head += struct.pack(">Q", length)
    if masked:
        key = b"\x01\x02\x03\x04"
        head += key
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    if header_only:
        return bytes(head)
    return bytes(head) + payload


def step_bytes(step):
    """The bytes a frame step writes, or None for steps that are not plain bytes."""
    if "json" in step:
        return encode_frame(1, compact(step["json"]).encode("utf-8"))
    if "text" in step:
        return encode_frame(1, str(step["text"]).encode("utf-8"))
    if "ping" in step:
        return encode_frame(9, build_payload(step["ping"]))
    if "pong" in step:
        return encode_frame(10, build_payload(step["pong"]))
    if "bytes_base64" in step:
        return base64.b64decode(step["bytes_base64"])
    if "frame" in step:
        f = step["frame"]
        return encode_frame(int(f.get("opcode", 1)), build_payload(f.get("payload")),
                            fin=f.get("fin", True), rsv=int(f.get("rsv", 0)),
                            masked=f.get("masked", False), announce=f.get("announce"),
                            form=f.get("form"), header_only=f.get("header_only", False))
    if "message" in step:
        payload = build_payload(step["message"])
        count = max(1, int(step.get("fragments", 1)))
        size = -(-len(payload) // count) if payload else 0
        parts = [payload[i * size:(i + 1) * size] for i in range(count)]
        ping_after = step.get("ping_after")
        out = b""
        for i, part in enumerate(parts):
            opcode = int(step.get("opcode", 1)) if i == 0 else 0
            out += encode_frame(opcode, part, fin=(i == count - 1))
            if ping_after is not None and i + 1 == int(ping_after):
                out += encode_frame(9, build_payload(step.get("ping_payload", "")))
        return out
    return None


class Connection:
    def __init__(self, conn_id, reader, writer, tls):
        self.id = conn_id
        self.reader = reader
        self.writer = writer
        self.tls = tls
        self.open = True
        self.socket_id = None
        self.channels = set()
        self.lock = asyncio.Lock()
        self.last_protocol_send = 0.0


class RealtimeService(standin.Service):
    name = "realtime"

    def __init__(self, runner, state_dir):
        super().__init__(runner, state_dir)
        self.connections = {}
        self.next_id = 0
        self.servers = []
        self.ws_port = None
        self.wss_port = None
        self.cert = None

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--ws-port", type=int, default=0,
                            help="port of the ws WebSocket; 0 picks a free one")
        parser.add_argument("--tls", action="store_true", help="also serve wss")
        parser.add_argument("--app-key", default="app-key")
        parser.add_argument("--app-secret", default="app-secret")
        parser.add_argument("--activity-timeout", type=int, default=120)
        parser.add_argument("--idle-timeout", type=float, default=0.0,
                            help="seconds without a protocol message before a 4201 close")

    def setup(self, app, args):
        self.args = args

    def setup_control(self, router):
        router.add_get("/__control/realtime", self.control_info)
        router.add_post("/__control/realtime/send", self.control_send)
        router.add_post("/__control/realtime/trigger", self.control_trigger)
        router.add_post("/__control/realtime/auth", self.control_auth)

    async def startup(self):
        host = self.args.host
        server = await asyncio.start_server(lambda r, w: self.serve(r, w, False), host,
                                            self.args.ws_port)
        self.servers.append(server)
        self.ws_port = server.sockets[0].getsockname()[1]
        if self.args.tls:
            self.cert, key = self.make_certificate()
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(str(self.cert), str(key))
            server = await asyncio.start_server(lambda r, w: self.serve(r, w, True), host, 0,
                                                ssl=context)
            self.servers.append(server)
            self.wss_port = server.sockets[0].getsockname()[1]

    async def shutdown(self):
        for conn in list(self.connections.values()):
            if conn.open:
                conn.writer.close()
        for server in self.servers:
            server.close()

    def make_certificate(self):
        cert = self.state_dir / "realtime-cert.pem"
        key = self.state_dir / "realtime-key.pem"
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, capture_output=True)
        key.chmod(0o600)
        return cert, key

    # Pusher helpers ---------------------------------------------------------------------------

    def sign(self, socket_id, channel, channel_data=None):
        text = f"{socket_id}:{channel}"
        if channel_data is not None:
            text += f":{channel_data}"
        digest = hmac.new(self.args.app_secret.encode("utf-8"), text.encode("utf-8"),
                          hashlib.sha256).hexdigest()
        return f"{self.args.app_key}:{digest}"

    # Control ----------------------------------------------------------------------------------

    async def control_info(self, request):
        return web.json_response({
            "ws_port": self.ws_port, "wss_port": self.wss_port,
            "cert": None if self.cert is None else str(self.cert),
            "app_key": self.args.app_key,
            "connections": [{"id": c.id, "open": c.open, "socket_id": c.socket_id,
                             "channels": sorted(c.channels), "tls": c.tls}
                            for c in self.connections.values()]})

    def pick_connection(self, body):
        conn_id = body.get("conn")
        if conn_id is None:
            live = [c for c in self.connections.values() if c.open]
            if not live:
                raise web.HTTPNotFound(text="no open connection")
            return live[-1]
        conn = self.connections.get(conn_id)
        if conn is None or not conn.open:
            raise web.HTTPNotFound(text=f"no open connection {conn_id}")
        return conn

    async def control_send(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or not isinstance(body.get("steps"), list):
            raise web.HTTPBadRequest(text="{\"steps\": [...]} expected")
        conn = self.pick_connection(body)
        await self.run_steps(conn, body["steps"])
        return web.json_response({"sent": True})

    async def control_trigger(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or "channel" not in body or "event" not in body:
            raise web.HTTPBadRequest(text="channel and event expected")
        message = {"event": body["event"], "channel": body["channel"]}
        if "data" in body:
            message["data"] = body["data"]
        if "user_id" in body:
            message["user_id"] = body["user_id"]
        sent = 0
        for conn in list(self.connections.values()):
            if conn.open and body["channel"] in conn.channels:
                await self.send(conn, encode_frame(1, compact(message).encode("utf-8")))
                sent += 1
        return web.json_response({"sent": sent})

    async def control_auth(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or "socket_id" not in body or "channel" not in body:
            raise web.HTTPBadRequest(text="socket_id and channel expected")
        return web.json_response(
            {"auth": self.sign(body["socket_id"], body["channel"], body.get("channel_data"))})

    # Writing ----------------------------------------------------------------------------------

    async def send(self, conn, data, pieces=None, pause=PIECE_PAUSE):
        if not conn.open or conn.writer.is_closing():
            return
        async with conn.lock:
            # A text frame is a protocol message: it restarts the idle timer.
            if data and data[0] & 0x0F == 1:
                conn.last_protocol_send = asyncio.get_running_loop().time()
            if pieces:
                n = max(1, int(pieces))
                for i in range(0, len(data), n):
                    conn.writer.write(data[i:i + n])
                    await conn.writer.drain()
                    await asyncio.sleep(pause)
            else:
                conn.writer.write(data)
                await conn.writer.drain()

    async def run_steps(self, conn, steps):
        for step in steps:
            if not conn.open:
                return
            if "sleep" in step:
                await asyncio.sleep(float(step["sleep"]))
            elif "drop" in step:
                self.close(conn)
            elif "close" in step:
                code = step["close"]
                payload = b"" if code is None else struct.pack(">H", int(code))
                await self.send(conn, encode_frame(8, payload))
                self.close(conn)
            else:
                data = step_bytes(step)
                if data is None:
                    raise web.HTTPBadRequest(text=f"unknown step {step!r}")
                try:
                    await self.send(conn, data, step.get("pieces"),
                                    float(step.get("pause", PIECE_PAUSE)))
                except (ConnectionError, OSError):
                    self.close(conn)

    def close(self, conn):
        if conn.open:
            conn.open = False
            conn.writer.close()

    # Serving ----------------------------------------------------------------------------------

    async def serve(self, reader, writer, tls):
        self.next_id += 1
        conn = Connection(self.next_id, reader, writer, tls)
        self.connections[conn.id] = conn
        try:
            await self.serve_connection(conn)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError,
                OSError, ssl.SSLError):
            pass
        finally:
            if conn.open:
                conn.open = False
                writer.close()
            self.record("ws-closed", conn=conn.id)

    async def serve_connection(self, conn):
        head = await conn.reader.readuntil(b"\r\n\r\n")
        if len(head) > MAX_HEAD:
            return
        lines = head.decode("latin-1").split("\r\n")
        method, _, rest = lines[0].partition(" ")
        target = rest.rpartition(" ")[0]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
        parts = urlsplit(target)
        self.record("ws-handshake", conn=conn.id, tls=conn.tls, method=method, target=target,
                    path=parts.path, query=parts.query, args=dict(parse_qsl(parts.query)),
                    headers=headers)
        rule = self.runner.take_rule(method, parts.path) or {}
        delay = float(rule.get("delay", 0) or 0)
        if delay > 0:
            await asyncio.sleep(delay)
        mode = rule.get("ws", "accept")
        if mode == "drop":
            return
        if mode == "silent":
            await asyncio.sleep(float(rule.get("seconds", 30)))
            return
        if mode == "status":
            status = int(rule.get("status", 200))
            await self.send(conn, f"HTTP/1.1 {status} Nope\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n".encode("ascii"))
            return
        if mode == "raw":
            if "response_base64" in rule:
                data = base64.b64decode(rule["response_base64"])
            else:
                data = str(rule.get("response", "")).encode("utf-8")
            if "pad_to" in rule and len(data) < int(rule["pad_to"]):
                data += b"a" * (int(rule["pad_to"]) - len(data))
            await self.send(conn, data, rule.get("pieces"))
            await self.drain_frames(conn, serve=False)
            return

        key = headers.get("sec-websocket-key", "")
        valid = (method == "GET" and headers.get("upgrade", "").lower() == "websocket"
                 and "upgrade" in headers.get("connection", "").lower()
                 and headers.get("sec-websocket-version") == "13" and key)
        if not valid:
            await self.send(conn, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                  b"Connection: close\r\n\r\n")
            return
        accept = accept_value(key)
        if mode == "bad_accept":
            accept = accept_value(key + "x")
        response = "HTTP/1.1 101 Switching Protocols\r\n"
        answer_headers = rule.get("answer_headers")
        if answer_headers is None:
            answer_headers = {"Connection": "Upgrade"}
            if mode != "no_upgrade":
                answer_headers["Upgrade"] = "websocket"
        for name, value in answer_headers.items():
            response += f"{name}: {value}\r\n"
        response += f"Sec-WebSocket-Accept: {accept}\r\n\r\n"
        data = response.encode("ascii")
        for step in rule.get("with_response", []):
            data += step_bytes(step) or b""
        await self.send(conn, data, rule.get("pieces"))
        if mode in ("bad_accept", "no_upgrade"):
            await self.drain_frames(conn, serve=False)
            return

        app_key = self.args.app_key
        if not parts.path.endswith("/app/" + app_key):
            wanted = parts.path.rpartition("/app/")[2]
            await self.send(conn, encode_frame(1, compact({
                "event": "pusher:error",
                "data": {"message": f"App key {wanted} not in this cluster", "code": 4001}
            }).encode("utf-8")))
            await self.send(conn, encode_frame(8, struct.pack(">H", 4001)))
            return
        if rule.get("established", True):
            conn.socket_id = str(rule.get("socket_id", f"{1000 + conn.id}.{conn.id * 7919}"))
            if "established_data" in rule:
                data_member = rule["established_data"]
            else:
                data_member = compact({
                    "socket_id": conn.socket_id,
                    "activity_timeout": rule.get("activity_timeout",
                                                 self.args.activity_timeout)})
            await self.send(conn, encode_frame(1, compact(
                {"event": "pusher:connection_established", "data": data_member}).encode("utf-8")))
            idle = float(rule.get("idle_timeout", self.args.idle_timeout) or 0)
            if idle > 0:
                asyncio.ensure_future(self.watch_idle(conn, idle))
        asyncio.ensure_future(self.run_steps(conn, rule.get("steps", [])))
        await self.drain_frames(conn, serve=rule.get("serve", True))

    async def watch_idle(self, conn, idle):
        loop = asyncio.get_running_loop()
        while conn.open:
            left = conn.last_protocol_send + idle - loop.time()
            if left > 0:
                await asyncio.sleep(min(left, 0.05))
                continue
            await self.send(conn, encode_frame(1, compact({
                "event": "pusher:error",
                "data": {"message": "Pong reply not received in time", "code": 4201}
            }).encode("utf-8")))
            await self.send(conn, encode_frame(8, struct.pack(">H", 4201)))
            self.record("ws-idle-closed", conn=conn.id, socket_id=conn.socket_id)
            self.close(conn)
            return

    async def read_frame(self, reader):
        first, second = await reader.readexactly(2)
        length = second & 0x7F
        form = 7
        if length == 126:
            (length,) = struct.unpack(">H", await reader.readexactly(2))
            form = 16
        elif length == 127:
            (length,) = struct.unpack(">Q", await reader.readexactly(8))
            form = 64
        if length > MAX_CLIENT_FRAME:
            raise ConnectionError("client frame too large")
        masked = bool(second & 0x80)
        key = await reader.readexactly(4) if masked else b""
        payload = await reader.readexactly(length)
        if masked:
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        return first & 0x0F, bool(first & 0x80), masked, form, payload

    async def drain_frames(self, conn, serve):
        while conn.open:
            opcode, fin, masked, form, payload = await self.read_frame(conn.reader)
            entry = {"conn": conn.id, "opcode": opcode, "fin": fin, "masked": masked,
                     "length": len(payload), "form": form}
            try:
                entry["text"] = payload.decode("utf-8")
                parsed = standin.json_body(payload)
                if parsed is not None:
                    entry["json"] = parsed
            except UnicodeDecodeError:
                entry["base64"] = base64.b64encode(payload).decode("ascii")
            self.record("ws-frame", **entry)
            if not serve:
                continue
            if not masked:
                await self.send(conn, encode_frame(8, struct.pack(">H", 1002)))
                self.close(conn)
                return
            if opcode == 9:
                await self.send(conn, encode_frame(10, payload))
            elif opcode == 8:
                await self.send(conn, encode_frame(8, payload[:2]))
                self.close(conn)
                return
            elif opcode == 1:
                await self.handle_text(conn, entry.get("json"))

    async def handle_text(self, conn, message):
        if not isinstance(message, dict):
            return
        event = message.get("event")
        data = message.get("data")
        if event == "pusher:ping":
            await self.send(conn, encode_frame(1, compact(
                {"event": "pusher:pong", "data": {}}).encode("utf-8")))
        elif event == "pusher:subscribe" and isinstance(data, dict):
            await self.subscribe(conn, data)
        elif event == "pusher:unsubscribe" and isinstance(data, dict):
            conn.channels.discard(data.get("channel"))

    async def subscribe(self, conn, data):
        channel = data.get("channel")
        if not isinstance(channel, str) or not channel:
            return
        error = None
        reply_data = "{}"
        if channel.startswith("private-") or channel.startswith("presence-"):
            presence = channel.startswith("presence-")
            channel_data = data.get("channel_data") if presence else None
            expected = self.sign(conn.socket_id, channel, channel_data)
            if presence and not isinstance(channel_data, str):
                error = "channel_data must be a JSON string"
            elif not isinstance(data.get("auth"), str) or not hmac.compare_digest(
                    data["auth"], expected):
                error = "Invalid signature"
            elif presence:
                member = standin.json_body(channel_data.encode("utf-8"))
                if not isinstance(member, dict) or "user_id" not in member:
                    error = "channel_data must hold a user_id"
                else:
                    user_id = str(member["user_id"])
                    reply_data = compact({"presence": {
                        "ids": [user_id], "hash": {user_id: member.get("user_info", {})},
                        "count": 1}})
        if error is not None:
            await self.send(conn, encode_frame(1, compact({
                "event": "pusher:subscription_error", "channel": channel,
                "data": {"type": "AuthError", "error": error, "status": 401}}).encode("utf-8")))
            return
        conn.channels.add(channel)
        await self.send(conn, encode_frame(1, compact({
            "event": "pusher_internal:subscription_succeeded", "channel": channel,
            "data": reply_data}).encode("utf-8")))


if __name__ == "__main__":
    standin.run(RealtimeService)
