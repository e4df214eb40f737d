"""Instance deletion of the service stand-in.

POST /api/instance/delete {"instanceCode": text} -> the instance is deleted: the next
    "/api/instance/syncChanges" sends it as {"instanceCode", "isDeleted": 1} and the lists leave
    it out. An instance deleted before is accepted again and stays deleted (a second deletion
    that crossed the first); a code that names no instance at all: 404 "instance not found"; a
    code that is not a text: 400. data: null.

Control API:
    POST /__control/instanceDelete/hold     {"seconds": s (default 30)}: the next deletion takes
                                            effect, logs {"kind": "instance-delete-held",
                                            "instanceCode"} and holds its reply back until
                                            released, or for s seconds
    POST /__control/instanceDelete/release  lets a held deletion answer
"""

import asyncio

from aiohttp import web

import standin
from service_standin import ResultError, ServiceStandin


def delete_state(self):
    return self.extension_state.setdefault("instance_delete", {"hold": None, "waiting": []})


@ServiceStandin.endpoint("/api/instance/delete")
async def delete_instance(self, payload, session):
    code = payload.get("instanceCode")
    if not isinstance(code, str):
        raise ResultError(400, "instanceCode is not a text")
    code = code.strip()
    found = [r for r in self.state["instances"] if r["instanceCode"] == code]
    if not found:
        raise ResultError(404, "instance not found")
    if not found[0].get("_deleted"):
        self.delete("instances", [code], self.now())
    state = delete_state(self)
    hold = state["hold"]
    if hold is not None:
        state["hold"] = None
        event, seconds = hold
        state["waiting"].append(event)
        self.record("instance-delete-held", instanceCode=code)
        try:
            await asyncio.wait_for(event.wait(), seconds)
        except asyncio.TimeoutError:
            pass
        finally:
            state["waiting"].remove(event)
    return None


@ServiceStandin.route("POST", "/__control/instanceDelete/hold")
async def control_hold(self, request):
    body = standin.json_body(await request.read()) or {}
    seconds = float(body.get("seconds", 30)) if isinstance(body, dict) else 30.0
    delete_state(self)["hold"] = (asyncio.Event(), seconds)
    return web.json_response({"held": True})


@ServiceStandin.route("POST", "/__control/instanceDelete/release")
async def control_release(self, request):
    state = delete_state(self)
    # Disarms a hold no deletion has taken yet, and answers every held deletion.
    state["hold"] = None
    for event in state["waiting"]:
        event.set()
    return web.json_response({"released": True})
