"""Billing overview of the service stand-in.

POST /api/user/arrears/overview  (the console POSTs an empty body; the "token" header must name
    a known session, else the envelope carries 401 "token invalid")
    data: the overview of the session's user: the record set for its "authUserId", else the
    default record {"isArrears": false, "isPaused": false, "balance": 0}. A record may be any
    JSON value (null or a list give a "data" that is not an object). Other answers come from
    the runner's scripted rules on this path ({"envelope": ...}, {"fault": "non_json"},
    {"status": 401}, {"delay": s}, ...).

The records are kept in the state file ("extensions"), so a restart keeps them.

Control API:
    PUT    /__control/arrears   {"overview": value} replaces the default record;
                                {"authUserId": "u1", "overview": value} sets that user's record;
                                {"authUserId": "u1", "remove": true} drops it again
    GET    /__control/arrears   {"default": value, "users": {authUserId: value}}
    DELETE /__control/arrears   back to the default record and no user records
"""

from aiohttp import web

import standin
from service_standin import ServiceStandin

DEFAULT_OVERVIEW = {"isArrears": False, "isPaused": False, "balance": 0}

ServiceStandin.persist("arrears")


def arrears_state(self):
    return self.extension_state.setdefault(
        "arrears", {"default": dict(DEFAULT_OVERVIEW), "users": {}})


@ServiceStandin.endpoint("/api/user/arrears/overview", empty_body=True)
async def arrears_overview(self, payload, session):
    state = arrears_state(self)
    user = (session or {}).get("authUserId")
    if user in state["users"]:
        return state["users"][user]
    return state["default"]


@ServiceStandin.route("PUT", "/__control/arrears")
async def control_put_arrears(self, request):
    body = standin.json_body(await request.read())
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text="the arrears control body is a JSON object")
    state = arrears_state(self)
    user = body.get("authUserId")
    if user is not None and not isinstance(user, str):
        raise web.HTTPBadRequest(text="authUserId is a text")
    if user is not None and body.get("remove"):
        state["users"].pop(user, None)
    elif "overview" not in body:
        raise web.HTTPBadRequest(text="give overview (any JSON value)")
    elif user is None:
        state["default"] = body["overview"]
    else:
        state["users"][user] = body["overview"]
    self.save()
    return web.json_response({"ok": True})


@ServiceStandin.route("GET", "/__control/arrears")
async def control_get_arrears(self, request):
    return web.json_response(arrears_state(self))


@ServiceStandin.route("DELETE", "/__control/arrears")
async def control_clear_arrears(self, request):
    self.extension_state["arrears"] = {"default": dict(DEFAULT_OVERVIEW), "users": {}}
    self.save()
    return web.json_response({"cleared": True})
