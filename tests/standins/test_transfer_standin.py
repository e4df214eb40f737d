"""The transfer service stand-in: rooms, the signalling relay, control calls and scripted faults."""

import asyncio
import json
import time

import aiohttp
import pytest


@pytest.fixture
def svc(module_standins):
    return module_standins.shared("transfer")


def create_room(svc):
    status, body = svc.post_json("/api/create-room", {})
    assert status == 200 and body["success"] is True
    return body["code"]


def room_info(svc, code):
    status, body = svc.get_json(f"/api/room-info?code={code}")
    assert status == 200
    return body


def ws_url(svc, code, role, channel="shared"):
    return f"ws://127.0.0.1:{svc.port}/api/ws/webrtc?code={code}&role={role}&channel={channel}"


async def receive_json(ws, timeout=30):
    msg = await asyncio.wait_for(ws.receive(), timeout)
    assert msg.type == aiohttp.WSMsgType.TEXT, msg
    return json.loads(msg.data)


def run(coro):
    return asyncio.run(coro)


def test_create_room_and_room_info(svc):
    code = create_room(svc)
    assert len(code) == 6 and code.isdigit()
    assert create_room(svc) != code
    assert room_info(svc, code) == {"exists": True, "sender_online": False,
                                    "receiver_online": False, "is_room_full": False}
    assert room_info(svc, "nope")["exists"] is False


def test_two_roles_meet_and_relay_their_messages(svc):
    code = create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            sender = await session.ws_connect(ws_url(svc, code, "sender"))
            # A candidate sent before the receiver is there waits for it.
            early = '{"payload":{"candidate":"c0","sdpMLineIndex":0,"sdpMid":"0"},"type":"ice-candidate"}'
            await sender.send_str(early)
            await asyncio.sleep(0.1)
            receiver = await session.ws_connect(ws_url(svc, code, "receiver"))
            assert await receive_json(sender) == {"type": "peer-joined",
                                                  "payload": {"role": "receiver"}}
            assert (await receiver.receive()).data == early
            info = room_info(svc, code)
            assert info["sender_online"] and info["receiver_online"] and info["is_room_full"]

            offer = '{"payload":{"sdp":"v=0\\r\\n","type":"offer"},"type":"offer"}'
            await sender.send_str(offer)
            assert (await receiver.receive()).data == offer
            answer = '{"payload":{"sdp":"v=1","type":"answer"},"type":"answer"}'
            await receiver.send_str(answer)
            assert (await sender.receive()).data == answer
            await receiver.send_str('{"payload":{"reason":"接收完成"},"type":"disconnection"}')
            assert await receive_json(sender) == {
                "type": "disconnection", "payload": {"message": "接收完成", "reason": "接收完成"}}
            # Other frames are logged, not relayed.
            await sender.send_str("not json")
            await sender.send_str('{"type":"chat"}')
            await sender.send_str(answer)
            assert (await receiver.receive()).data == answer
            await sender.close()
            await receiver.close()

    run(scenario())
    frames = svc.control("GET", f"/__control/transfer/frames?code={code}&role=sender")["frames"]
    assert frames[-3:] == ["not json", '{"type":"chat"}',
                           '{"payload":{"sdp":"v=1","type":"answer"},"type":"answer"}']
    # The sender has left: so has the room.
    assert code not in svc.control("GET", "/__control/transfer/rooms")["rooms"]


@pytest.mark.parametrize("code,role,channel,text", [
    ("unknown", "sender", "shared", "房间不存在"),
    (None, "bystander", "shared", "参数错误"),
    (None, "receiver", "", "参数错误"),
    (None, "sender", "shared", "房间已满"),  # the sender's place is taken first
])
def test_refused_joins_get_an_error_frame_and_are_closed(svc, code, role, channel, text):
    room = code or create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            holder = None
            if text == "房间已满":
                holder = await session.ws_connect(ws_url(svc, room, "sender"))
                await asyncio.sleep(0.1)
            ws = await session.ws_connect(ws_url(svc, room, role, channel))
            assert await receive_json(ws) == {"type": "error", "message": text}
            assert (await ws.receive()).type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)
            if holder is not None:
                await holder.close()

    run(scenario())


def test_control_sends_to_and_closes_an_online_client(svc):
    code = create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            ws = await session.ws_connect(ws_url(svc, code, "receiver"))
            await asyncio.sleep(0.1)
            await asyncio.to_thread(svc.control, "POST", "/__control/transfer/send",
                                    {"code": code, "role": "receiver", "text": "{oops"})
            assert (await ws.receive()).data == "{oops"
            await asyncio.to_thread(svc.control, "POST", "/__control/transfer/send",
                                    {"code": code, "role": "receiver", "binary_base64": "AAE="})
            assert (await ws.receive()).data == b"\x00\x01"
            await asyncio.to_thread(svc.control, "POST", "/__control/transfer/close",
                                    {"code": code, "role": "receiver"})
            assert (await ws.receive()).type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)

    run(scenario())
    reply = svc.http("POST", "/__control/transfer/send",
                     json.dumps({"code": code, "role": "receiver", "text": "x"}))
    assert reply.status == 404


def test_control_adds_a_room_with_a_given_code(svc):
    svc.control("POST", "/__control/transfer/rooms", {"code": "a b&c"})
    assert room_info(svc, "a%20b%26c")["exists"] is True
    assert svc.requests()[-1]["kind"] == "raw-target"
    assert svc.requests()[-1]["raw"] == "/api/room-info?code=a%20b%26c"


def test_scripted_signalling_faults(svc):
    code = create_room(svc)
    url = ws_url(svc, code, "sender")

    async def scenario():
        async with aiohttp.ClientSession() as session:
            svc.script(path="/api/ws/webrtc", status=403)
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await session.ws_connect(url)
            assert refused.value.status == 403

            svc.script(path="/api/ws/webrtc", ws="close")
            ws = await session.ws_connect(url)
            assert (await ws.receive()).type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)

            svc.script(path="/api/ws/webrtc", ws="frames",
                       frames=[{"text": "[1]"}, {"binary_base64": "/w=="}])
            ws = await session.ws_connect(url)
            assert (await ws.receive()).data == "[1]"
            assert (await ws.receive()).data == b"\xff"
            assert (await ws.receive()).type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)

            svc.script(path="/api/ws/webrtc", ws="error", message="x")
            ws = await session.ws_connect(url)
            assert await receive_json(ws) == {"type": "error", "message": "x"}

            svc.script(path="/api/ws/webrtc", ws="silent", seconds=3)
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(session.ws_connect(url), 0.5)

    run(scenario())


def online(svc, code):
    """The roles online in the room; none once the room has ended."""
    room = svc.control("GET", "/__control/transfer/rooms")["rooms"].get(code, {})
    return room.get("online", [])


async def wait_offline(svc, code, role, timeout=30):
    """Waits until the room no longer lists role; by then any announcement of it has gone out."""
    deadline = asyncio.get_running_loop().time() + timeout
    while role in await asyncio.to_thread(online, svc, code):
        assert asyncio.get_running_loop().time() < deadline, f"{role} is still online"
        await asyncio.sleep(0.05)


MARK = '{"type":"mark"}'


async def send_mark(svc, code, role):
    """Has the service send MARK to that client: whatever it sent before arrives first."""
    await asyncio.to_thread(svc.control, "POST", "/__control/transfer/send",
                            {"code": code, "role": role, "text": MARK})


ANNOUNCED = {"type": "disconnection", "payload": {}}


async def join_both(session, svc, code):
    """The room's sender, then its receiver, joined; the sender told of the receiver."""
    clients = {"sender": await session.ws_connect(ws_url(svc, code, "sender"))}
    await asyncio.sleep(0.1)
    clients["receiver"] = await session.ws_connect(ws_url(svc, code, "receiver"))
    assert await receive_json(clients["sender"]) == {"type": "peer-joined",
                                                     "payload": {"role": "receiver"}}
    return clients


# (who leaves, how: "close" its socket, "server" closes it, "goodbye" sends a disconnection first)
@pytest.mark.parametrize("leaver,how", [
    ("sender", "close"),
    ("sender", "server"),
    ("receiver", "close"),
    ("sender", "goodbye"),
])
def test_a_client_that_leaves_without_a_goodbye_is_announced_to_the_other(svc, leaver, how):
    code = create_room(svc)
    stayer = "receiver" if leaver == "sender" else "sender"

    async def scenario():
        async with aiohttp.ClientSession() as session:
            clients = await join_both(session, svc, code)
            if how == "goodbye":
                await clients[leaver].send_str('{"payload":{"reason":"传输完成"},"type":"disconnection"}')
                assert await receive_json(clients[stayer]) == {
                    "type": "disconnection", "payload": {"message": "传输完成", "reason": "传输完成"}}
            if how == "server":
                await asyncio.to_thread(svc.control, "POST", "/__control/transfer/close",
                                        {"code": code, "role": leaver})
            else:
                await clients[leaver].close()
            await wait_offline(svc, code, leaver)
            await send_mark(svc, code, stayer)
            if how != "goodbye":
                assert await receive_json(clients[stayer]) == ANNOUNCED
            assert (await clients[stayer].receive()).data == MARK
            # A sender that leaves ends the room; the receiver stays connected until it leaves.
            assert online(svc, code) == ([] if leaver == "sender" else [stayer])
            await clients[stayer].close()

    run(scenario())


# A client the service closes with "announce" false leaves without the other being told; the
# room still ends with its sender.
@pytest.mark.parametrize("leaver", ["sender", "receiver"])
def test_a_client_closed_without_announcement_is_not_announced(svc, leaver):
    code = create_room(svc)
    stayer = "receiver" if leaver == "sender" else "sender"

    async def scenario():
        async with aiohttp.ClientSession() as session:
            clients = await join_both(session, svc, code)
            await asyncio.to_thread(svc.control, "POST", "/__control/transfer/close",
                                    {"code": code, "role": leaver, "announce": False})
            assert (await clients[leaver].receive()).type in (aiohttp.WSMsgType.CLOSE,
                                                              aiohttp.WSMsgType.CLOSED)
            await wait_offline(svc, code, leaver)
            await send_mark(svc, code, stayer)
            # Nothing came before the mark.
            assert (await clients[stayer].receive()).data == MARK
            assert online(svc, code) == ([] if leaver == "sender" else [stayer])
            assert room_info(svc, code)["exists"] is (leaver != "sender")
            await clients[stayer].close()

    run(scenario())


# A dropped client loses its connection without a close frame, as when the service dies, and
# the other role is not told; without a role every client of the room is dropped.
@pytest.mark.parametrize("dropped", [["receiver"], ["sender", "receiver"]])
def test_a_dropped_client_loses_its_connection_without_a_word(svc, dropped):
    code = create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            clients = await join_both(session, svc, code)
            body = {"code": code} if len(dropped) == 2 else {"code": code, "role": dropped[0]}
            reply = await asyncio.to_thread(svc.control, "POST", "/__control/transfer/drop", body)
            assert reply == {"dropped": dropped}
            for role in dropped:
                msg = await asyncio.wait_for(clients[role].receive(), 30)
                # No close frame came: the connection just ended.
                assert msg.type in (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR), msg
                assert clients[role].close_code != 1000
                await wait_offline(svc, code, role)
            for role in set(("sender", "receiver")) - set(dropped):
                await send_mark(svc, code, role)
                assert (await receive_json(clients[role])) == json.loads(MARK)
                await clients[role].close()
            # Nobody left to drop.
            reply = await asyncio.to_thread(svc.http, "POST", "/__control/transfer/drop",
                                            {"code": code})
            assert reply.status == 404

    run(scenario())


def test_nothing_is_kept_for_a_role_that_joins_after_the_other_left(svc):
    code = create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            receiver = await session.ws_connect(ws_url(svc, code, "receiver"))
            await asyncio.sleep(0.1)
            await receiver.close()
            await wait_offline(svc, code, "receiver")
            sender = await session.ws_connect(ws_url(svc, code, "sender"))
            await asyncio.sleep(0.1)
            await send_mark(svc, code, "sender")
            assert (await sender.receive()).data == MARK
            await sender.close()

    run(scenario())


# How the sender leaves: "close" its socket, "server" closes it, "goodbye" sends a disconnection
# and keeps its socket open; with or without a receiver in the room meanwhile.
@pytest.mark.parametrize("how", ["close", "server", "goodbye"])
@pytest.mark.parametrize("with_receiver", [False, True], ids=["alone", "with a receiver"])
def test_a_room_ends_when_its_sender_leaves(svc, how, with_receiver):
    code = create_room(svc)
    gone = {"exists": False, "sender_online": False, "receiver_online": False,
            "is_room_full": False}

    async def scenario():
        async with aiohttp.ClientSession() as session:
            sender = await session.ws_connect(ws_url(svc, code, "sender"))
            receiver = None
            if with_receiver:
                await asyncio.sleep(0.1)
                receiver = await session.ws_connect(ws_url(svc, code, "receiver"))
                assert await receive_json(sender) == {"type": "peer-joined",
                                                      "payload": {"role": "receiver"}}
            else:
                await wait_online(svc, code, "sender")
            if how == "goodbye":
                await sender.send_str('{"payload":{"reason":"传输已取消"},"type":"disconnection"}')
                if receiver is not None:
                    assert (await receive_json(receiver))["type"] == "disconnection"
                else:
                    await wait_gone(svc, code)
            elif how == "server":
                await asyncio.to_thread(svc.control, "POST", "/__control/transfer/close",
                                        {"code": code, "role": "sender"})
            else:
                await sender.close()
            await wait_offline(svc, code, "sender")
            # Once the sender is gone, the code is one the service never made: a receiver that
            # asks for it hears so at once, and one that joins is refused.
            assert room_info(svc, code) == gone
            late = await session.ws_connect(ws_url(svc, code, "receiver"))
            assert await receive_json(late) == {"type": "error", "message": "房间不存在"}
            assert (await late.receive()).type in (aiohttp.WSMsgType.CLOSE,
                                                   aiohttp.WSMsgType.CLOSED)
            assert room_info(svc, code) == gone
            for ws in (sender, receiver):
                if ws is not None:
                    await ws.close()

    run(scenario())
    assert code not in svc.control("GET", "/__control/transfer/rooms")["rooms"]


async def wait_online(svc, code, role, timeout=30):
    deadline = asyncio.get_running_loop().time() + timeout
    while role not in await asyncio.to_thread(online, svc, code):
        assert asyncio.get_running_loop().time() < deadline, f"{role} is not online"
        await asyncio.sleep(0.05)


async def wait_gone(svc, code, timeout=30):
    deadline = asyncio.get_running_loop().time() + timeout
    while (await asyncio.to_thread(room_info, svc, code))["exists"]:
        assert asyncio.get_running_loop().time() < deadline, "the room is still there"
        await asyncio.sleep(0.05)


def test_a_receiver_that_leaves_keeps_the_room(svc):
    code = create_room(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            sender = await session.ws_connect(ws_url(svc, code, "sender"))
            await asyncio.sleep(0.1)
            receiver = await session.ws_connect(ws_url(svc, code, "receiver"))
            assert await receive_json(sender) == {"type": "peer-joined",
                                                  "payload": {"role": "receiver"}}
            await receiver.send_str('{"payload":{"reason":"x"},"type":"disconnection"}')
            await receiver.close()
            await wait_offline(svc, code, "receiver")
            assert room_info(svc, code)["exists"] is True
            await sender.close()

    run(scenario())


def test_an_unrelayed_client_is_in_the_room_but_reaches_nobody(svc):
    code = create_room(svc)
    offer = '{"payload":{"sdp":"v=0\\r\\n","type":"offer"},"type":"offer"}'
    answer = '{"payload":{"sdp":"v=1","type":"answer"},"type":"answer"}'

    async def scenario():
        async with aiohttp.ClientSession() as session:
            svc.script(path="/api/ws/webrtc", ws="unrelayed")
            sender = await session.ws_connect(ws_url(svc, code, "sender"))
            await asyncio.sleep(0.1)
            receiver = await session.ws_connect(ws_url(svc, code, "receiver"))
            assert await receive_json(sender) == {"type": "peer-joined",
                                                  "payload": {"role": "receiver"}}
            assert room_info(svc, code)["is_room_full"] is True
            await sender.send_str(offer)
            await sender.send_str('{"payload":{"reason":"x"},"type":"disconnection"}')
            # What the other sends still reaches it.
            await receiver.send_str(answer)
            assert (await sender.receive()).data == answer
            await send_mark(svc, code, "receiver")
            assert (await receiver.receive()).data == MARK
            # Its leaving is the room's own news, and reaches the other.
            await sender.close()
            assert await receive_json(receiver) == ANNOUNCED
            await receiver.close()

    run(scenario())
    frames = svc.control("GET", f"/__control/transfer/frames?code={code}&role=sender")["frames"]
    assert frames == [offer, '{"payload":{"reason":"x"},"type":"disconnection"}']



def rooms(svc):
    return set(svc.control("GET", "/__control/transfer/rooms")["rooms"])


@pytest.mark.parametrize("client_stays", [True, False], ids=["client stays", "client leaves"])
def test_a_slow_create_room_makes_no_room_for_a_client_that_left(svc, client_stays):
    svc.script(path="/api/create-room", delay=1.0)
    before = rooms(svc)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            request = session.post(svc.url + "/api/create-room", json={})
            if client_stays:
                async with request as reply:
                    return (await reply.json())["code"]
            # Gives up before the service answers: the connection closes under the request.
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(request, 0.2)
            return None

    code = run(scenario())

    def abandoned():
        return [e for e in svc.requests() if e.get("kind") == "create-room-abandoned"]

    if client_stays:
        assert abandoned() == [] and rooms(svc) - before == {code}
    else:
        deadline = time.monotonic() + 30
        while not abandoned() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(abandoned()) == 1 and rooms(svc) - before == set()
