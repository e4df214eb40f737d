"""The file rows of one apply, as the approval submitter refreshes them.

POST /api/instanceApply/files  {"applyCode": "...", "pageNo": 1, "pageSize": -1}
    data: the objects of the apply's "fileList" in the "applies" state, in order and as stored
    (each with its own "fileCode", "isApproved", "approveSign", "expireTime", ...; no
    apply-level member; a whitelist apply's "expireDate" as "expireTime" of a row without one,
    an export apply's rows without it), or [] for an apply that is not stored or is deleted. A missing or blank
    "applyCode" answers 400; a "pageNo" or "pageSize" that is not an integer answers 400.
    The root "serverTime" of this endpoint is in milliseconds: the clock's seconds times 1000,
    unless POST /__control/applyFiles gave another value.

Control API (its setting is kept in the state file, "extensions"):
    POST   /__control/applyFiles   {"serverTime": any JSON value} sends that value as it is (a
                                   number, a text, a negative number, null); {"omit": true}
                                   leaves "serverTime" out of the reply
    DELETE /__control/applyFiles   back to the clock's milliseconds
"""

from aiohttp import web

import standin
from service_standin import ResultError, ServiceStandin, parse_int

PATH = "/api/instanceApply/files"

ServiceStandin.persist("applyFiles")


def files_state(self):
    return self.extension_state.setdefault("applyFiles", {})


def apply_rows(self, code):
    for apply in self.listing("applies"):
        if apply.get("applyCode") == code:
            rows = [dict(f) for f in apply.get("fileList") or [] if isinstance(f, dict)]
            if apply.get("applyType") == 1 and apply.get("expireDate") is not None:
                for row in rows:
                    row.setdefault("expireTime", apply["expireDate"])
            return rows
    return []


@ServiceStandin.route("POST", PATH)
async def apply_files(self, request):
    settings = files_state(self)
    server_time = settings.get("serverTime", self.now() * 1000)
    try:
        token = request.headers.get("token", "").strip()
        if not token or token not in self.state["tokens"]:
            raise ResultError(401, "token invalid")
        payload = standin.json_body(await request.read())
        if not isinstance(payload, dict):
            raise ResultError(400, "request body is not a JSON object")
        code = payload.get("applyCode")
        if not isinstance(code, str) or not code.strip():
            raise ResultError(400, "applyCode is required")
        for name in ("pageNo", "pageSize"):
            if name in payload:
                parse_int(payload[name], name)
        body = self.envelope(200, "success", apply_rows(self, code.strip()))
    except ResultError as e:
        body = self.envelope(e.code, e.desc)
    body["serverTime"] = server_time
    if settings.get("omit"):
        body.pop("serverTime", None)
    return web.json_response(body)


@ServiceStandin.route("POST", "/__control/applyFiles")
async def control_apply_files(self, request):
    body = standin.json_body(await request.read())
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text="a JSON object")
    settings = files_state(self)
    settings.clear()
    if "serverTime" in body:
        settings["serverTime"] = body["serverTime"]
    if body.get("omit"):
        settings["omit"] = True
    self.save()
    return web.json_response({"ok": True})


@ServiceStandin.route("DELETE", "/__control/applyFiles")
async def control_reset_apply_files(self, request):
    files_state(self).clear()
    self.save()
    return web.json_response({"ok": True})
