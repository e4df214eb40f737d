"""Stand-in of the transfer service: the room endpoints and the signalling WebSocket.

    transfer_standin.py --port 0 --state DIR

Room endpoints:
    POST /api/create-room        -> {"success": true, "code": "<6 digits>"}; a new empty room.
                                    A client that has closed its connection by the time the
                                    service gets to it (a scripted "delay" makes the service
                                    slow) gets no room: the request is logged as
                                    {"kind": "create-room-abandoned"} and nothing is made.
    GET  /api/room-info?code=C   -> {"exists": b, "sender_online": b, "receiver_online": b,
                                     "is_room_full": b}  (all false for an unknown code)
Signalling WebSocket:
    GET /api/ws/webrtc?code=C&role=sender|receiver&channel=NAME
    A joining client whose room is unknown gets {"type": "error", "message": "房间不存在"}, one
    whose role is taken gets {"type": "error", "message": "房间已满"}, one with a missing or
    unknown role or channel gets {"type": "error", "message": "参数错误"}; each is then closed.
    Otherwise the client is online in its role, and the other role, when online, receives
    {"type": "peer-joined", "payload": {"role": <the joiner's role>}}.
    Text frames of type "offer", "answer" and "ice-candidate" go unchanged to the other role
    (kept for it while it is not online, and delivered when it joins). A "disconnection" frame
    goes to the other role as {"type": "disconnection", "payload": {"message": <its "reason">,
    "reason": <its "reason">}}. Other frames are only logged. A client that leaves (its socket
    closes, whoever closed it) without having sent a "disconnection" frame is announced to the
    other role, when that one is online, as {"type": "disconnection", "payload": {}}; nothing is
    kept for a role that is not online.
    A room ends when its sender leaves it: its socket closes, or it sends a "disconnection" frame
    (the room ends before that is relayed). The code is then unknown, as a code never created
    is: room-info says it does not exist, and a client joining it is refused with "房间不存在". A
    receiver still connected stays until it leaves; nothing more is kept for it.

State: rooms in memory, written to DIR/transfer-rooms.json (codes and queued frames) after every
change and read back at start.

Control API (besides the runner's, see standin.py):
    GET  /__control/transfer/rooms                 {"rooms": {code: {"online": [roles], ...}}}
    POST /__control/transfer/rooms                 {"code": "C"} creates that room (or keeps it)
    GET  /__control/transfer/frames?code=C&role=R  {"frames": [text...]} received from that client
                                                   (every client when code/role are absent)
    POST /__control/transfer/send                  {"code", "role", "text" | "binary_base64"}
                                                   sends one frame to that online client
    POST /__control/transfer/close                 {"code", "role", "close_code" (default 1000),
                                                   "announce" (default true)} closes that
                                                   client's socket from the server; with
                                                   "announce" false the other role is not told
    POST /__control/transfer/drop                  {"code", "role" (optional)} drops that
                                                   client's connection, or every client's of the
                                                   room when "role" is absent, as a service that
                                                   dies does: no close frame, and no word to
                                                   anyone
Every room-info request adds {"kind": "raw-target", "raw": <path and query as received>}.
Every frame received is also a request-log entry {"kind": "ws-frame", "code", "role", "text"}
(or "binary_base64"); every joining client an entry {"kind": "ws-join", "code", "role",
"channel"}.

Scripted actions for the WebSocket path (rules with "path": "/api/ws/webrtc"):
    "status": n (runner)       refuses the upgrade with that HTTP status
    "ws": "silent"             accepts the TCP connection and never answers the upgrade
                               ("seconds", default 30, then the connection is closed)
    "ws": "close"              completes the upgrade, then closes at once ("close_code")
    "ws": "frames"             completes the upgrade, sends "frames" (each {"text": ...} or
                               {"binary_base64": ...}), then "then": "close" (default) closes,
                               "hold" keeps the socket open without serving it
    "ws": "error"              completes the upgrade, sends {"type": "error", "message": <"message",
                               default "房间不存在">} and closes
    "ws": "unrelayed"          the client joins its room as usual, but its frames are only
                               recorded, never relayed (so no connection can be negotiated)
"""

import asyncio
import base64
import json
import random

import aiohttp
from aiohttp import web

import standin

ROLES = ("sender", "receiver")
STATE_FILE = "transfer-rooms.json"
MAX_QUEUED = 256
UNRELAYED = "transfer.unrelayed"  # request key set by the "unrelayed" scripted action


class TransferService(standin.Service):
    name = "transfer"

    def __init__(self, runner, state_dir):
        super().__init__(runner, state_dir)
        saved = self.load_json(STATE_FILE, {})
        # code -> {"queued": {role: [text...]}}; sockets are kept apart (not saved)
        self.rooms = {code: {"queued": room.get("queued", {r: [] for r in ROLES})}
                      for code, room in saved.get("rooms", {}).items()}
        self.sockets = {}  # (code, role) -> WebSocketResponse
        self.frames = []   # (code, role, text or None, binary bytes or None)
        self.unannounced = set()  # (code, role) whose closing the other role is not told of
        self.transports = {}  # (code, role) -> the client's connection, while it is online

    # Setup ----------------------------------------------------------------------------------

    def setup_control(self, router):
        router.add_get("/__control/transfer/rooms", self.control_rooms)
        router.add_post("/__control/transfer/rooms", self.control_add_room)
        router.add_get("/__control/transfer/frames", self.control_frames)
        router.add_post("/__control/transfer/send", self.control_send)
        router.add_post("/__control/transfer/close", self.control_close)
        router.add_post("/__control/transfer/drop", self.control_drop)

    def setup(self, app, args):
        app.router.add_post("/api/create-room", self.create_room)
        app.router.add_get("/api/room-info", self.room_info)
        app.router.add_get("/api/ws/webrtc", self.signalling)

    async def shutdown(self):
        for ws in list(self.sockets.values()):
            await ws.close()

    def save(self):
        self.save_json(STATE_FILE, {"rooms": self.rooms})

    def new_room(self, code):
        if code not in self.rooms:
            self.rooms[code] = {"queued": {r: [] for r in ROLES}}
            self.save()

    # Room endpoints -------------------------------------------------------------------------

    async def create_room(self, request):
        # A service that serves a request its client has given up on makes a room nobody will
        # use; this one looks at the connection first, as a server that cancels an abandoned
        # request does.
        if request.transport is None or request.transport.is_closing():
            self.record("create-room-abandoned")
            return web.Response(status=499)
        while True:
            code = f"{random.randrange(1000000):06d}"
            if code not in self.rooms:
                break
        self.new_room(code)
        return web.json_response({"success": True, "code": code})

    def online(self, code):
        return [r for r in ROLES if (code, r) in self.sockets]

    async def room_info(self, request):
        self.record("raw-target", raw=request.raw_path)
        code = request.query.get("code", "")
        # A client still connected to an ended room is in no room.
        online = self.online(code) if code in self.rooms else []
        return web.json_response({
            "exists": code in self.rooms,
            "sender_online": "sender" in online,
            "receiver_online": "receiver" in online,
            "is_room_full": len(online) == len(ROLES),
        })

    # Signalling -----------------------------------------------------------------------------

    async def refuse(self, ws, message):
        await ws.send_str(json.dumps({"type": "error", "message": message}, ensure_ascii=False))
        await ws.close()
        return ws

    async def signalling(self, request):
        code = request.query.get("code", "")
        role = request.query.get("role", "")
        channel = request.query.get("channel", "")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        self.record("ws-join", code=code, role=role, channel=channel)
        if role not in ROLES or not channel:
            return await self.refuse(ws, "参数错误")
        if code not in self.rooms:
            return await self.refuse(ws, "房间不存在")
        if (code, role) in self.sockets:
            return await self.refuse(ws, "房间已满")

        self.sockets[(code, role)] = ws
        self.transports[(code, role)] = request.transport
        other = ROLES[1 - ROLES.index(role)]
        relayed = not request.get(UNRELAYED, False)
        said_goodbye = False
        try:
            other_ws = self.sockets.get((code, other))
            if other_ws is not None:
                await other_ws.send_str(json.dumps({"type": "peer-joined",
                                                    "payload": {"role": role}}))
            queued = self.rooms[code]["queued"].get(role, [])
            if queued:
                self.rooms[code]["queued"][role] = []
                self.save()
                for text in queued:
                    await ws.send_str(text)
            async for msg in ws:
                if msg.type == aiohttp.WSMsgType.TEXT:
                    kind = await self.on_text(code, role, other, msg.data, relayed)
                    said_goodbye = said_goodbye or (relayed and kind == "disconnection")
                elif msg.type == aiohttp.WSMsgType.BINARY:
                    self.frames.append((code, role, None, msg.data))
                    self.record("ws-frame", code=code, role=role,
                                binary_base64=base64.b64encode(msg.data).decode("ascii"))
        finally:
            if self.sockets.get((code, role)) is ws:
                try:
                    # Announced while still listed: once room-info says the client is gone,
                    # the announcement has been sent.
                    if not said_goodbye and (code, role) not in self.unannounced:
                        await self.announce_leaving(code, other)
                finally:
                    # The room ends before the client is no longer listed: once it is, a
                    # receiver asking for the room hears that the code is gone.
                    if role == "sender":
                        self.end_room(code)
                    del self.sockets[(code, role)]
                    self.transports.pop((code, role), None)
                    self.unannounced.discard((code, role))
        return ws

    def end_room(self, code):
        """The room's sender has left: the code is gone, as one never created is."""
        if self.rooms.pop(code, None) is not None:
            self.save()

    async def announce_leaving(self, code, other):
        """Tells the other role, when it is online, that its peer has left the room."""
        other_ws = self.sockets.get((code, other))
        if other_ws is None or other_ws.closed:
            return
        try:
            await other_ws.send_str(json.dumps({"type": "disconnection", "payload": {}}))
        except ConnectionError:
            pass  # that one is leaving too

    async def on_text(self, code, role, other, text, relayed):
        """Records and relays one text frame; returns its "type" (None when it has none)."""
        self.frames.append((code, role, text, None))
        self.record("ws-frame", code=code, role=role, text=text)
        try:
            message = json.loads(text)
        except ValueError:
            return None
        if not isinstance(message, dict):
            return None
        kind = message.get("type")
        if not relayed:
            return kind
        if kind in ("offer", "answer", "ice-candidate"):
            out = text
        elif kind == "disconnection":
            payload = message.get("payload")
            reason = payload.get("reason", "") if isinstance(payload, dict) else ""
            out = json.dumps({"type": "disconnection",
                              "payload": {"message": reason, "reason": reason}},
                             ensure_ascii=False)
            if role == "sender":
                # Ended before the other hears of it: by then the code is gone.
                self.end_room(code)
        else:
            return kind
        other_ws = self.sockets.get((code, other))
        if other_ws is not None and not other_ws.closed:
            await other_ws.send_str(out)
        elif code in self.rooms:
            queue = self.rooms[code]["queued"].setdefault(other, [])
            if len(queue) < MAX_QUEUED:
                queue.append(out)
                self.save()
        return kind

    # Scripted misbehaviour ------------------------------------------------------------------

    async def scripted_reply(self, request, rule):
        action = rule.get("ws")
        if action == "unrelayed":
            request[UNRELAYED] = True
            return None  # the service goes on as usual with this client
        if action == "silent":
            await asyncio.sleep(float(rule.get("seconds", 30)))
            if request.transport is not None:
                request.transport.close()
            return web.Response()
        if action not in ("close", "frames", "error"):
            return None
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        if action == "close":
            await ws.close(code=int(rule.get("close_code", 1000)))
            return ws
        if action == "error":
            return await self.refuse(ws, rule.get("message", "房间不存在"))
        for frame in rule.get("frames", []):
            if "binary_base64" in frame:
                await ws.send_bytes(base64.b64decode(frame["binary_base64"]))
            else:
                await ws.send_str(frame.get("text", ""))
        if rule.get("then", "close") == "hold":
            async for _ in ws:
                pass
        else:
            await ws.close()
        return ws

    # Control --------------------------------------------------------------------------------

    async def control_rooms(self, request):
        return web.json_response({"rooms": {
            code: {"online": self.online(code), "queued": room["queued"]}
            for code, room in self.rooms.items()}})

    async def control_add_room(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or not isinstance(body.get("code"), str):
            raise web.HTTPBadRequest(text='{"code": "..."} expected')
        self.new_room(body["code"])
        return web.json_response({"code": body["code"]})

    async def control_frames(self, request):
        code = request.query.get("code")
        role = request.query.get("role")
        out = []
        for c, r, text, data in self.frames:
            if code not in (None, c) or role not in (None, r):
                continue
            out.append(text if text is not None
                       else {"binary_base64": base64.b64encode(data).decode("ascii")})
        return web.json_response({"frames": out})

    def target(self, body):
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="a JSON object expected")
        ws = self.sockets.get((body.get("code"), body.get("role")))
        if ws is None or ws.closed:
            raise web.HTTPNotFound(text="no such client online")
        return ws

    async def control_send(self, request):
        body = standin.json_body(await request.read())
        ws = self.target(body)
        if "binary_base64" in body:
            await ws.send_bytes(base64.b64decode(body["binary_base64"]))
        else:
            await ws.send_str(str(body.get("text", "")))
        return web.json_response({"sent": True})

    async def control_close(self, request):
        body = standin.json_body(await request.read())
        ws = self.target(body)
        if body.get("announce", True) is False:
            self.unannounced.add((body.get("code"), body.get("role")))
        await ws.close(code=int(body.get("close_code", 1000)))
        return web.json_response({"closed": True})

    async def control_drop(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or not isinstance(body.get("code"), str):
            raise web.HTTPBadRequest(text='{"code": "...", "role": "..."} expected')
        roles = [body["role"]] if "role" in body else list(ROLES)
        dropped = []
        for role in roles:
            key = (body["code"], role)
            transport = self.transports.get(key)
            if transport is None or transport.is_closing():
                continue
            # Its leaving is not announced: a service that died tells nobody anything.
            self.unannounced.add(key)
            transport.abort()
            dropped.append(role)
        if not dropped:
            raise web.HTTPNotFound(text="no such client online")
        return web.json_response({"dropped": dropped})


if __name__ == "__main__":
    standin.run(TransferService)
