"""An independent transfer peer for tests: WebRTC through aiortc, the room and signalling service
over aiohttp, and the data-channel file protocol written here from its wire description.

    transfer_peer_aiortc.py --base http://127.0.0.1:PORT send --file PATH [--code C]
    transfer_peer_aiortc.py --base http://127.0.0.1:PORT recv --code C --out DIR

send: creates a room (or uses --code), prints "CODE <code>", joins it and prints "JOINED", waits
      for the receiver, offers the data channel "shared-channel" and sends the file.
recv: joins the room as receiver, answers the offer and saves the file into DIR.
Both print "DONE <path>" on success and exit 0; on failure "FAILED <reason>" and exit 1.

--code - reads the code from standard input, one line, after printing "READY": a caller that has
no room yet starts the peer first and sends the code once the slow start (imports, the peer
connection and its certificate) is behind it, so that none of it counts against the other side's
time limits.

--mode lets the peer misbehave once the channel is open:
    normal  the whole protocol
    mute    says nothing at all on the channel
    stall   send: stops after "file-metadata"; recv: stops acknowledging after the first chunk

send --corrupt INDEX alters one byte of chunk INDEX on its first sending (the announced checksum
stays that of the true bytes), so the receiver must refuse it and have it sent again. Before each
pass of resent chunks the sender prints "RESEND <pass> <index,index,...>".

The sender has succeeded once it has sent "file-complete", as the protocol has it: it then waits
for its send buffer to empty and at most 15 s for "file-received", and when that does not come
(the channel closed first, or the time ran out) it prints "NO-RECEIPT <why>" and still ends with
"DONE". A signalling "disconnection" or "error", or the signalling socket closing, after
"file-complete" does not fail it either.

aiortc advertises "a=max-message-size:65536" but takes larger messages; the file protocol sends
chunks of 262144 bytes, so the size this peer advertises is rewritten to 524288. Only loopback
host candidates are gathered and no STUN server is asked. COFFREL_TRANSFER_TRACE set in the
environment prints every signalling message received on standard error.
"""

import argparse
import asyncio
import json
import os
import re
import sys
import time
import zlib

import aiohttp
import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

CHUNK = 262144
MAX_BUFFERED = 1048576
MAX_SIZE = 1 << 40
LABEL = "shared-channel"

# Loopback only: nothing leaves the machine.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def say(line):
    print(line, flush=True)


def wire(kind, payload):
    return json.dumps({"channel": "file-transfer", "payload": payload, "type": kind},
                      separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def crc_hex(data):
    return "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)


def number(payload, key, default):
    value = payload.get(key) if isinstance(payload, dict) else None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    return int(value)


def advertise_size(sdp):
    return re.sub(r"a=max-message-size:\d+", "a=max-message-size:524288", sdp)


class Signalling:
    def __init__(self, session, base, code, role):
        ws_base = re.sub(r"^http", "ws", base.rstrip("/"))
        self.url = f"{ws_base}/api/ws/webrtc?code={code}&role={role}&channel=shared"
        self.session = session
        self.ws = None

    async def open(self):
        self.ws = await self.session.ws_connect(self.url)

    async def send(self, kind, payload):
        await self.ws.send_str(json.dumps({"type": kind, "payload": payload}))

    async def messages(self):
        async for msg in self.ws:
            if msg.type == aiohttp.WSMsgType.TEXT:
                try:
                    data = json.loads(msg.data)
                except ValueError:
                    continue
                if isinstance(data, dict):
                    yield data


class Peer:
    def __init__(self, args, session):
        self.args = args
        self.session = session
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.signalling = None
        self.channel = None
        self.done = asyncio.get_event_loop().create_future()
        self.inbox = asyncio.Queue()
        self.pending = []  # candidates that came before the remote description
        self.complete_sent = False  # sender: "file-complete" is out, the transfer has succeeded

    def finish(self, ok, text):
        if not self.done.done():
            self.done.set_result((ok, text))

    def farewell(self, text):
        # The other side or the signalling has gone. A sender past "file-complete" has succeeded
        # whatever happens now, and ends when its wait for "file-received" does.
        if not self.complete_sent:
            self.finish(False, text)

    async def describe(self):
        desc = self.pc.localDescription
        await self.signalling.send(desc.type, {"type": desc.type, "sdp": advertise_size(desc.sdp)})

    async def on_signal(self, data):
        if os.environ.get("COFFREL_TRANSFER_TRACE"):
            print("[peer] <- %s" % json.dumps(data)[:300], file=sys.stderr, flush=True)
        kind = data.get("type")
        payload = data.get("payload") or {}
        if kind == "offer":
            await self.pc.setRemoteDescription(RTCSessionDescription(payload["sdp"], "offer"))
            await self.flush()
            await self.pc.setLocalDescription(await self.pc.createAnswer())
            await self.describe()
        elif kind == "answer":
            await self.pc.setRemoteDescription(RTCSessionDescription(payload["sdp"], "answer"))
            await self.flush()
        elif kind == "ice-candidate":
            text = payload.get("candidate", "")
            if text.startswith("candidate:"):
                text = text[len("candidate:"):]
            if not text:
                return
            candidate = candidate_from_sdp(text)
            if candidate.protocol.lower() != "udp":
                return  # aioice speaks ICE over UDP only
            candidate.sdpMid = payload.get("sdpMid")
            candidate.sdpMLineIndex = 0
            if self.pc.remoteDescription is None:
                self.pending.append(candidate)
            else:
                await self.pc.addIceCandidate(candidate)
        elif kind == "peer-joined" and payload.get("role") == "receiver":
            await self.offer()
        elif kind in ("error", "disconnection"):
            # The other side says goodbye as soon as it is done, which may overtake the last
            # message on the channel: give the protocol a moment to finish first.
            asyncio.get_event_loop().call_later(5, self.farewell, f"{kind}: {data}")

    async def flush(self):
        pending, self.pending = self.pending, []
        for candidate in pending:
            await self.pc.addIceCandidate(candidate)

    async def offer(self):
        if self.channel is not None:
            return
        self.attach(self.pc.createDataChannel(LABEL))
        await self.pc.setLocalDescription(await self.pc.createOffer())
        await self.describe()

    def attach(self, channel):
        self.channel = channel
        channel.bufferedAmountLowThreshold = MAX_BUFFERED // 2

        @channel.on("message")
        def on_message(message):
            self.inbox.put_nowait(message)

        @channel.on("close")
        def on_close():
            self.inbox.put_nowait(None)

        if channel.readyState == "open":
            asyncio.ensure_future(self.protocol())
        else:
            channel.on("open", lambda: asyncio.ensure_future(self.protocol()))

    async def next_message(self, timeout=60):
        message = await asyncio.wait_for(self.inbox.get(), timeout)
        if message is None:
            raise ConnectionError("channel closed")
        return message

    async def next_text(self, timeout=60):
        while True:
            message = await self.next_message(timeout)
            if isinstance(message, str):
                try:
                    data = json.loads(message)
                except ValueError:
                    continue
                if isinstance(data, dict):
                    return data.get("type"), data.get("payload")

    async def protocol(self):
        try:
            if self.args.mode == "mute":
                return
            if self.args.command == "send":
                await self.send_file()
            else:
                await self.receive_file()
        except Exception as error:  # noqa: BLE001 - any failure ends this peer
            self.finish(False, repr(error))

    async def drain(self, limit):
        while self.channel.bufferedAmount > limit:
            await asyncio.sleep(0.005)

    # Sending end ------------------------------------------------------------------------------

    async def send_file(self):
        path = self.args.file
        name = os.path.basename(path)
        size = os.path.getsize(path)
        total = (size + CHUNK - 1) // CHUNK
        file_id = "file_%d_%s" % (int(time.time() * 1000), crc_hex(name.encode("utf-8")))
        self.channel.send(wire("file-list", [{"id": file_id, "name": name, "progress": 0, "size": size,
                                              "status": "ready", "type": "application/octet-stream"}]))
        while (await self.next_text())[0] != "file-request":
            pass
        self.channel.send(wire("file-metadata", {"id": file_id, "name": name, "size": size,
                                                 "type": "application/octet-stream"}))
        if self.args.mode == "stall":
            await asyncio.sleep(3600)
        acked, failed = set(), set()
        pending = list(range(total))
        corrupt = self.args.corrupt
        with open(path, "rb") as f:
            for attempt in range(4):
                if attempt > 0:
                    say("RESEND %d %s" % (attempt, ",".join(str(i) for i in pending)))
                for index in pending:
                    f.seek(index * CHUNK)
                    data = f.read(CHUNK)
                    checksum = crc_hex(data)
                    if index == corrupt and attempt == 0:
                        data = bytes([data[0] ^ 0xFF]) + data[1:]
                    await self.drain(MAX_BUFFERED)
                    self.channel.send(wire("file-chunk-info", {
                        "checksum": checksum, "chunkIndex": index, "fileId": file_id,
                        "totalChunks": total}))
                    self.channel.send(data)
                while len(acked) + len(failed) < total:
                    kind, payload = await self.next_text()
                    if kind != "file-chunk-ack":
                        continue
                    index = number(payload, "chunkIndex", -1)
                    if index < 0 or index >= total:
                        continue
                    if payload.get("success") is True:
                        acked.add(index)
                        failed.discard(index)
                    else:
                        failed.add(index)
                if len(acked) == total:
                    break
                pending = sorted(failed)
                failed = set()
        if len(acked) != total:
            raise RuntimeError("chunks kept failing")
        self.channel.send(wire("file-complete", {"fileId": file_id}))
        self.complete_sent = True
        missing = await self.await_receipt()
        if missing:
            say("NO-RECEIPT " + missing)
        try:
            await self.signalling.send("disconnection", {"reason": "传输完成"})
        except Exception:  # noqa: BLE001 - the other side may be gone already; nothing changes
            pass
        self.finish(True, path)

    async def await_receipt(self, limit=15):
        """The sender's wait after "file-complete": the send buffer empties (while the channel is
        open), then "file-received" comes; each within limit seconds. Why it did not come, or
        None when it did."""
        clock = asyncio.get_event_loop().time
        deadline = clock() + limit
        while self.channel.bufferedAmount > 0 and self.channel.readyState == "open":
            if clock() > deadline:
                return "send buffer not emptied"
            await asyncio.sleep(0.005)
        deadline = clock() + limit
        try:
            while (await self.next_text(max(deadline - clock(), 0.001)))[0] != "file-received":
                pass
        except asyncio.TimeoutError:
            return "timeout"
        except ConnectionError as error:
            return str(error)
        return None

    # Receiving end ----------------------------------------------------------------------------

    async def receive_file(self):
        while True:
            kind, payload = await self.next_text()
            if kind == "file-list" and isinstance(payload, list) and payload and \
                    isinstance(payload[0], dict) and payload[0].get("id"):
                break
        listed = payload[0]
        self.channel.send(wire("file-request", {"fileId": listed["id"], "fileName": listed.get("name", "")}))
        while True:
            kind, payload = await self.next_text()
            if kind == "file-metadata" and isinstance(payload, dict):
                break
        size = number(payload, "size", 0)
        if size < 0 or size > MAX_SIZE:
            raise RuntimeError("bad size")
        file_id = payload.get("id", "")
        name = os.path.basename(payload.get("name", "") or "received.bin")
        total = (size + CHUNK - 1) // CHUNK
        target = os.path.join(self.args.out, name)
        written = set()
        pending = None
        with open(target + ".part", "wb") as f:
            while True:
                message = await self.next_message()
                if isinstance(message, bytes):
                    if pending is None:
                        continue
                    index, expected = pending
                    pending = None
                    got = crc_hex(message)
                    ok = got == expected
                    if ok:
                        f.seek(index * CHUNK)
                        f.write(message)
                        written.add(index)
                    if self.args.mode == "stall" and written:
                        await asyncio.sleep(3600)
                    self.channel.send(wire("file-chunk-ack", {"checksum": got, "chunkIndex": index,
                                                              "fileId": file_id, "success": ok}))
                    continue
                try:
                    data = json.loads(message)
                except ValueError:
                    continue
                kind = data.get("type") if isinstance(data, dict) else None
                payload = data.get("payload") if isinstance(data, dict) else None
                if kind == "file-chunk-info" and isinstance(payload, dict):
                    index = number(payload, "chunkIndex", -1)
                    if 0 <= index < total:
                        pending = (index, payload.get("checksum", ""))
                elif kind == "file-complete":
                    break
        if len(written) != total:
            raise RuntimeError("incomplete file")
        os.replace(target + ".part", target)
        self.channel.send(wire("file-received", {"fileId": file_id}))
        await self.drain(0)
        await self.signalling.send("disconnection", {"reason": "接收完成"})
        self.finish(True, target)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True)
    parser.add_argument("--mode", choices=["normal", "mute", "stall"], default="normal")
    parser.add_argument("--timeout", type=float, default=120)
    sub = parser.add_subparsers(dest="command", required=True)
    send = sub.add_parser("send")
    send.add_argument("--file", required=True)
    send.add_argument("--code")
    send.add_argument("--corrupt", type=int, default=-1)
    recv = sub.add_parser("recv")
    recv.add_argument("--code", required=True)
    recv.add_argument("--out", required=True)
    args = parser.parse_args()

    async with aiohttp.ClientSession() as session:
        base = args.base.rstrip("/")
        code = args.code
        if args.command == "send" and not code:
            async with session.post(base + "/api/create-room", json={}) as reply:
                code = (await reply.json())["code"]
        peer = Peer(args, session)
        if code == "-":
            say("READY")
            code = sys.stdin.readline().strip()
            if not code:
                say("FAILED no code on standard input")
                return 1
        say(f"CODE {code}")
        role = "sender" if args.command == "send" else "receiver"
        peer.signalling = Signalling(session, base, code, role)
        if role == "receiver":
            peer.pc.on("datachannel", peer.attach)
        await peer.signalling.open()
        say("JOINED")
        if role == "sender":
            async with session.get(base + "/api/room-info", params={"code": code}) as reply:
                if (await reply.json()).get("receiver_online"):
                    await peer.offer()

        async def pump():
            try:
                async for data in peer.signalling.messages():
                    await peer.on_signal(data)
                peer.farewell("signalling closed")
            except Exception as error:  # noqa: BLE001 - any failure ends this peer
                peer.farewell("signalling: " + repr(error))

        pumping = asyncio.ensure_future(pump())
        try:
            ok, text = await asyncio.wait_for(peer.done, args.timeout)
        except asyncio.TimeoutError:
            ok, text = False, "timeout"
        pumping.cancel()
        await peer.pc.close()
        await peer.signalling.ws.close()
    say(("DONE " if ok else "FAILED ") + text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
