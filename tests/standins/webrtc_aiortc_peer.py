"""Independent WebRTC peer for the data-channel tests, on aiortc, signalled over stdin/stdout.

One JSON object per line. In:  {"type": "description", "sdpType": ..., "sdp": ...},
{"type": "candidate", "candidate": "candidate:...", "mid": ...}, {"type": "bye"}.
Out: {"type": "description", ...} (its own, candidates included), {"type": "open"},
{"type": "received", "binaries": n, "match": bool, "texts": [...]}, {"type": "error", ...}.

Once the channel "shared-channel" is open it sends --count binary messages of --size bytes (the
test pattern of seeds --seed, --seed+1, ...) followed by the text "py-done", and gathers what
arrives: binary messages (possibly in pieces) up to --size bytes each, until the text "done".
Only 127.0.0.1 is offered as host address. aiortc advertises a=max-message-size:65536 but takes
larger messages, so its descriptions are rewritten to --max-message-size.
"""

import argparse
import asyncio
import json
import re
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def pattern(seed, length):
    state = (2654435761 * (seed + 1)) & 0xFFFFFFFF
    out = bytearray(length)
    for i in range(length):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out[i] = state >> 24
    return bytes(out)


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=["offer", "answer"], required=True)
    parser.add_argument("--size", type=int, default=262144)
    parser.add_argument("--count", type=int, default=2)
    parser.add_argument("--seed", type=int, default=300)
    parser.add_argument("--peer-seed", type=int, default=100)
    parser.add_argument("--max-message-size", type=int, default=524288)
    args = parser.parse_args()

    pc = RTCPeerConnection()
    done = asyncio.Event()
    gathered = bytearray()
    binaries = []
    texts = []

    def rewrite(sdp):
        return re.sub(r"a=max-message-size:\d+", f"a=max-message-size:{args.max_message_size}", sdp)

    def report():
        expected = [pattern(args.peer_seed + i, args.size) for i in range(len(binaries))]
        emit({"type": "received", "binaries": len(binaries), "match": binaries == expected,
              "texts": texts})

    def attach(channel):
        @channel.on("open")
        def on_open():
            start(channel)

        @channel.on("message")
        def on_message(message):
            nonlocal gathered
            if isinstance(message, str):
                texts.append(message)
                if message == "done":
                    report()
                return
            gathered += message
            while len(gathered) >= args.size:
                binaries.append(bytes(gathered[: args.size]))
                gathered = gathered[args.size:]

        @channel.on("close")
        def on_close():
            emit({"type": "closed"})

        if channel.readyState == "open":
            start(channel)

    started = False

    def start(channel):
        nonlocal started
        if started:
            return
        started = True
        emit({"type": "open", "label": channel.label})
        for i in range(args.count):
            channel.send(pattern(args.seed + i, args.size))
        channel.send("py-done")

    @pc.on("datachannel")
    def on_datachannel(channel):
        attach(channel)

    async def send_local(kind):
        if kind == "offer":
            await pc.setLocalDescription(await pc.createOffer())
        else:
            await pc.setLocalDescription(await pc.createAnswer())
        emit({"type": "description", "sdpType": pc.localDescription.type,
              "sdp": rewrite(pc.localDescription.sdp)})

    if args.role == "offer":
        attach(pc.createDataChannel("shared-channel"))
        await send_local("offer")

    pending = []
    remote_set = False
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        if message["type"] == "bye":
            break
        if message["type"] == "description":
            await pc.setRemoteDescription(
                RTCSessionDescription(sdp=message["sdp"], type=message["sdpType"]))
            remote_set = True
            if message["sdpType"] == "offer":
                await send_local("answer")
            for candidate in pending:
                await pc.addIceCandidate(candidate)
            pending.clear()
        elif message["type"] == "candidate":
            text = message["candidate"]
            if text.startswith("a="):
                text = text[2:]
            candidate = candidate_from_sdp(text.split(":", 1)[1])
            if candidate.protocol.lower() != "udp":
                continue  # aioice speaks ICE over UDP only
            candidate.sdpMid = message["mid"]
            if remote_set:
                await pc.addIceCandidate(candidate)
            else:
                pending.append(candidate)
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main())
