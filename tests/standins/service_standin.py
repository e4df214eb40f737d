"""Stand-in of the service's application server (sync endpoints and the sign-in code exchange).

    service_standin.py --port 0 --state DIR [--seed FILE] [--sso-url URL]
                       [--sso-client-id ID] [--sso-client-secret SECRET] [--extension FILE ...]

Every call is a POST of a JSON object; every answer is HTTP 200 with the envelope
{"resultCode": 200, "resultDesc": "success", "serverTime": <seconds>, "data": ...}.
Failures keep HTTP 200 and carry another "resultCode" with a "resultDesc":
    401 "token invalid"      the "token" header is missing or names no known session
    400 "<what is wrong>"    the body is not a JSON object, or a member has the wrong type
    404 "unknown endpoint"   a path the stand-in does not serve

State (in memory; written to DIR/service-state.json after every change, read back at start;
--seed FILE gives the first state when DIR has none). Shape of the JSON (GET/PUT
/__control/state):
    {"clock": {"time": null | seconds, "offset": seconds},
     "tokens": {"<access token>": {"authUserId": "u1", "userName": "alice", ...}},
     "logins": {"<code>": {"token": ..., "idToken": ..., "authUserId": ...}},
     "domains": [...], "instances": [...], "applies": [...], "instanceAudits": [...],
     "messages": [...], "extensions": {...} (see `persist` below)}
Records are the objects the endpoints send, keyed by "domainCode", "instanceCode",
"applyCode", "instanceCode" and "messageCode". Members starting with "_" stay on the server:
"_changed" (seconds; set from the clock when a record is stored without it), "_deleted"
(true: sent as {key: code, "isDeleted": 1} by the change endpoints, left out of the lists) and,
for messages, "_recipient" (authUserId the message belongs to; absent = every user).

Per-user visibility (off unless a test switches it on; then sync and list endpoints send a
record only to the users who may see it, "_deleted" records to everyone):
    "_visibleTo" on a record: a list of authUserIds (only they see it), or "members" (the
        record's members, computed at every request, see below); absent or null: the rule of
        its collection.
    Collection rule: POST /__control/visibility {"domains": "members", "applies": "members"}
        (a collection left out, or null, goes back to every user); kept in the state as
        "visibility". Without a rule and without "_visibleTo" every user sees the record.
    Members of a domain: its creator "authUserId" and the "authUserId" of each entry of its
        "visibleUsers" (so "/api/domain/update" changes who sees it). Members of an apply: the
        creator of its domain ("domainCode") and its applicant "authUserId". Members of an
        instance: the creator of its domain and the instance's creator "authUserId" (the user
        who called "/api/instance/create"), so {"instances": "members"} sends a created
        instance, as created (its creator as "authUserId", no "extra"), to the domain's owner
        for review. Another collection gets members by
        `ServiceStandin.members[collection] = fn(self, record) -> set of ids`.
    Filtered: /api/domain/syncChanges, /api/domain/list, /api/instanceApply/syncChanges,
        /api/instanceApply/listAudit, /api/instance/syncChanges, /api/instance/list. A user
        dropped from a record's members receives no deletion of it.

Endpoints (filters are payload members; a change endpoint sends the records whose "_changed"
is at or after "lastSyncTime", all of them without it; a list endpoint sends every record that
is not deleted):
    /api/domain/syncChanges          changes of "domains"
    /api/domain/list                 list of "domains"
    /api/instance/syncChanges        changes of "instances"
    /api/instance/list               list of "instances"; "domainCode" when not empty
    /api/instanceApply/syncChanges   changes of "applies"; "applyType" (> 0), "instanceCode"
    /api/instanceApply/listAudit     one row per file of the "applies" list, the apply's
                                     members at the top level; "applyType" (> 0), "domainCode"
    /api/instance/listAudit          list of "instanceAudits"; "domainCode" when not empty
    /api/message/list                changes of the caller's "messages"; "messageType", "isRead"
    /api/user/login/callback         code exchange (no token needed): a code from "logins", or,
                                     with --sso-url, the single sign-on's token endpoint; the
                                     access token becomes a known session
More endpoints are added with `ServiceStandin.endpoint(path, needs_token=True,
empty_body=False)`: the handler gets (self, payload, session) and returns the "data" value or
raises `ResultError`. With `empty_body=True` a request without a body (zero bytes, or only
white space) is taken as the empty payload {} instead of failing with 400 "request body is not
a JSON object", for the calls that POST an empty body whatever their Content-Type says; any
other body must still be a JSON object. Modules named service_endpoints_*.py beside this file
(and any --extension FILE) are imported at start, so operation endpoints can live in files of
their own:

    from service_standin import ServiceStandin, ResultError

    @ServiceStandin.endpoint("/api/domain/create")
    async def create_domain(self, payload, session):
        self.upsert("domains", [{"domainCode": ..., ...}], None)   # then seen by syncChanges
        return {...}

Routes outside the POST endpoint table (a file download, a control route of the endpoint file)
are added with `ServiceStandin.route(method, path)`, an aiohttp route pattern; the handler gets
(self, request) and returns an aiohttp response. These routes take precedence over the
catch-all that answers 404 "unknown endpoint"; requests to them are logged and scripted rules
apply to them as to any path (paths under /__control/ excepted, as always). Endpoint files keep
state of their own in `self.extension_state` (a dict; use a key of your own):

    @ServiceStandin.route("GET", "/download/{name:.*}")
    async def download(self, request):
        return web.Response(body=self.extension_state["files"][request.path])

A key registered with `ServiceStandin.persist(key, dump=..., load=...)` is kept in the state
file as "extensions": {key: dump(value)} (dump gives a JSON value, load takes it back; both
default to the value itself) and read back at start, so a restart keeps it; call `self.save()`
after changing it (every upsert and delete saves too). PUT /__control/state replaces such a
key only when the new state has "extensions" with that key. Other keys live in memory only.

An endpoint file whose reply a test holds back takes its two control routes and its wait from
`held_reply(name)`:

    hold_reply = held_reply("domain")   # POST /__control/domain/hold and .../release

    @ServiceStandin.endpoint("/api/domain/create")
    async def create_domain(self, payload, session):
        ...                                          # the change takes effect first
        await hold_reply(self, "domain-create-held", domainCode=code)
        return {...}

Control API (besides the runner's, see standin.py):
    GET  /__control/state        the whole state
    PUT  /__control/state        replaces it (missing collections become empty)
    POST /__control/records      {"collection": "domains", "upsert": [obj...], "delete": [code...],
                                  "changed": seconds (optional stamp for all of them)}
    POST /__control/clock        {"time": seconds | null, "offset": seconds}
    POST /__control/tokens       {"token": "...", "user": {...}} adds a session;
                                 {"token": "...", "remove": true} drops it
    POST /__control/visibility   {"<collection>": "members" | null, ...} the collections' rules
Extra scripted action: {"envelope": {"resultCode": n, "resultDesc": "...", "data": ...,
"serverTime": ...}} answers with that envelope (serverTime from the clock unless given;
"omit": ["serverTime", ...] leaves members out).
Extra scripted fault: {"fault": "flood", "size": n (default 128 MiB), "framing": "chunked" |
"length"} answers 200 with "{}" and blanks up to n bytes, written as fast as the peer reads, and
then logs {"kind": "flood", "path", "size", "sent": bytes handed to the connection,
"complete": whether the whole body went out}: a client that gives up early leaves it incomplete.
"""

import asyncio
import importlib.util
import json
import sys
import time
from pathlib import Path

import aiohttp
from aiohttp import web

import standin

COLLECTIONS = {
    "domains": "domainCode",
    "instances": "instanceCode",
    "applies": "applyCode",
    "instanceAudits": "instanceCode",
    "messages": "messageCode",
}

STATE_FILE = "service-state.json"


class ResultError(Exception):
    def __init__(self, code, desc):
        super().__init__(desc)
        self.code = code
        self.desc = desc


def parse_int(value, name):
    """An integer given as a JSON number or decimal text."""
    if isinstance(value, bool):
        raise ResultError(400, f"{name} is not an integer")
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str):
        try:
            return int(value.strip(), 10)
        except ValueError:
            pass
    raise ResultError(400, f"{name} is not an integer")


def public(record):
    return {k: v for k, v in record.items() if not k.startswith("_")}


class ServiceStandin(standin.Service):
    name = "service"
    endpoints = {}
    routes = []
    members = {}  # collection -> fn(self, record) -> set of authUserIds (per-user visibility)
    persisted = {}  # extension_state key -> (dump, load), kept in the state file

    @classmethod
    def endpoint(cls, path, needs_token=True, empty_body=False):
        """Registers a POST endpoint; see the module documentation for the arguments."""
        def register(fn):
            cls.endpoints[path] = (fn, needs_token, empty_body)
            return fn

        return register

    @classmethod
    def route(cls, method, path):
        """Registers an aiohttp route whose handler gets (self, request)."""
        def register(fn):
            cls.routes.append((method, path, fn))
            return fn

        return register

    @classmethod
    def persist(cls, key, dump=lambda value: value, load=lambda value: value):
        """Keeps `self.extension_state[key]` in the state file (see the module documentation)."""
        cls.persisted[key] = (dump, load)

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--seed", help="JSON file with the first state")
        parser.add_argument("--sso-url", help="single sign-on base URL for the code exchange")
        parser.add_argument("--sso-client-id", default="")
        parser.add_argument("--sso-client-secret", default="")
        parser.add_argument("--extension", action="append", default=[],
                            help="Python file adding endpoints (repeatable)")

    def setup(self, app, args):
        self.args = args
        stored = self.load_json(STATE_FILE, None)
        if stored is None and args.seed:
            with open(args.seed, "r", encoding="utf-8") as f:
                stored = json.load(f)
        self.extension_state = {}
        self.set_state(stored or {}, save=False)
        for method, path, fn in self.routes:
            app.router.add_route(method, path, self.bound_route(fn))
        app.router.add_route("*", "/{tail:.*}", self.dispatch)

    def bound_route(self, fn):
        async def handler(request):
            return await fn(self, request)

        return handler

    def setup_control(self, router):
        router.add_get("/__control/state", self.control_get_state)
        router.add_put("/__control/state", self.control_put_state)
        router.add_post("/__control/records", self.control_records)
        router.add_post("/__control/clock", self.control_clock)
        router.add_post("/__control/tokens", self.control_tokens)
        router.add_post("/__control/visibility", self.control_visibility)

    # State ------------------------------------------------------------------------------------

    def now(self):
        clock = self.state["clock"]
        base = clock.get("time")
        if base is None:
            base = int(time.time())
        return int(base) + int(clock.get("offset", 0) or 0)

    def set_state(self, value, save=True):
        if not isinstance(value, dict):
            raise web.HTTPBadRequest(text="state is a JSON object")
        state = {
            "clock": dict(value.get("clock") or {"time": None, "offset": 0}),
            "tokens": dict(value.get("tokens") or {}),
            "logins": dict(value.get("logins") or {}),
            "visibility": {k: v for k, v in dict(value.get("visibility") or {}).items()
                           if k in COLLECTIONS and v is not None},
        }
        self.state = state
        for name in COLLECTIONS:
            state[name] = []
            self.upsert(name, value.get(name) or [], None, save=False)
        extensions = value.get("extensions")
        if isinstance(extensions, dict):
            for key, (_, load) in self.persisted.items():
                if key in extensions:
                    self.extension_state[key] = load(extensions[key])
        if save:
            self.save()

    def dump_extensions(self):
        return {key: dump(self.extension_state[key]) for key, (dump, _) in self.persisted.items()
                if key in self.extension_state}

    def save(self):
        self.state["extensions"] = self.dump_extensions()
        self.save_json(STATE_FILE, self.state)

    def upsert(self, collection, records, changed, save=True):
        key = COLLECTIONS[collection]
        items = self.state[collection]
        for record in records:
            if not isinstance(record, dict) or not isinstance(record.get(key), str):
                raise web.HTTPBadRequest(text=f"a {collection} record needs a text {key}")
            record = dict(record)
            if changed is not None:
                record["_changed"] = changed
            record.setdefault("_changed", self.now())
            for i, old in enumerate(items):
                if old[key] == record[key]:
                    items[i] = record
                    break
            else:
                items.append(record)
        if save:
            self.save()

    def delete(self, collection, codes, changed):
        key = COLLECTIONS[collection]
        stamp = self.now() if changed is None else changed
        for code in codes:
            for record in self.state[collection]:
                if record[key] == code:
                    record.clear()
                    record.update({key: code, "_deleted": True, "_changed": stamp})
        self.save()

    # Service dispatch -------------------------------------------------------------------------

    def envelope(self, code, desc, data=None, server_time=None):
        return {
            "resultCode": code,
            "resultDesc": desc,
            "serverTime": self.now() if server_time is None else server_time,
            "data": data,
        }

    async def dispatch(self, request):
        entry = self.endpoints.get(request.path)
        if entry is None or request.method != "POST":
            return web.json_response(self.envelope(404, "unknown endpoint"))
        handler, needs_token, empty_body = entry
        try:
            session = None
            if needs_token:
                token = request.headers.get("token", "").strip()
                session = self.state["tokens"].get(token) if token else None
                if session is None:
                    raise ResultError(401, "token invalid")
            body = await request.read()
            payload = {} if empty_body and not body.strip() else standin.json_body(body)
            if not isinstance(payload, dict):
                raise ResultError(400, "request body is not a JSON object")
            data = await handler(self, payload, session)
        except ResultError as e:
            return web.json_response(self.envelope(e.code, e.desc))
        return web.json_response(self.envelope(200, "success", data))

    async def scripted_reply(self, request, rule):
        if rule.get("fault") == "flood":
            return await self.flood(request, rule)
        if "envelope" not in rule:
            return None
        envelope = rule["envelope"]
        body = self.envelope(
            envelope.get("resultCode", 200), envelope.get("resultDesc", "success"), envelope.get("data"),
            envelope.get("serverTime"))
        for member in envelope.get("omit", []):
            body.pop(member, None)
        return web.json_response(body)

    async def flood(self, request, rule):
        size = int(rule.get("size", 128 * standin.MIB))
        response = web.StreamResponse(
            status=200, headers={"Content-Type": "application/json; charset=utf-8"})
        if rule.get("framing", "chunked") == "chunked":
            response.enable_chunked_encoding()
        else:
            response.content_length = size
        sent = 0
        complete = False
        try:
            await response.prepare(request)
            body = b"{}"
            blanks = b" " * (256 * 1024)
            while sent < size:
                piece = body if sent == 0 else blanks[:size - sent]
                await response.write(piece)
                sent += len(piece)
            await response.write_eof()
            complete = True
        except (ConnectionError, RuntimeError):
            pass  # the peer went away
        finally:
            # Also when the handler is cancelled because the peer closed the connection.
            self.record("flood", path=request.path, size=size, sent=sent, complete=complete)
        return response

    # Sync helpers -----------------------------------------------------------------------------

    def since(self, payload):
        if "lastSyncTime" not in payload or payload["lastSyncTime"] is None:
            return None
        return parse_int(payload["lastSyncTime"], "lastSyncTime")

    def changes(self, collection, payload, keep=lambda r: True):
        key = COLLECTIONS[collection]
        since = self.since(payload)
        out = []
        for record in self.state[collection]:
            if since is not None and record.get("_changed", 0) < since:
                continue
            if not keep(record):
                continue
            if record.get("_deleted"):
                out.append({key: record[key], "isDeleted": 1})
            else:
                out.append(public(record))
        return out

    def visible(self, collection, record, session):
        """Whether the user of `session` may see the record (see "Per-user visibility")."""
        if record.get("_deleted"):
            return True
        rule = record.get("_visibleTo")
        if rule is None:
            rule = self.state["visibility"].get(collection)
        if rule is None:
            return True
        user = (session or {}).get("authUserId")
        if rule == "members":
            members = self.members.get(collection)
            return members is not None and user in members(self, record)
        return isinstance(rule, list) and user in rule

    def listing(self, collection, keep=lambda r: True):
        return [public(r) for r in self.state[collection]
                if not r.get("_deleted") and keep(r)]

    # Admin ------------------------------------------------------------------------------------

    async def control_get_state(self, request):
        return web.json_response(dict(self.state, extensions=self.dump_extensions()))

    async def control_put_state(self, request):
        self.set_state(standin.json_body(await request.read()))
        return web.json_response({"ok": True})

    async def control_records(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or body.get("collection") not in COLLECTIONS:
            raise web.HTTPBadRequest(text=f"collection is one of {sorted(COLLECTIONS)}")
        changed = body.get("changed")
        self.upsert(body["collection"], body.get("upsert", []), changed)
        self.delete(body["collection"], body.get("delete", []), changed)
        return web.json_response({"ok": True, "serverTime": self.now()})

    async def control_clock(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="clock is a JSON object")
        if "time" in body:
            self.state["clock"]["time"] = body["time"]
        if "offset" in body:
            self.state["clock"]["offset"] = int(body["offset"])
        self.save()
        return web.json_response({"serverTime": self.now()})

    async def control_visibility(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or any(k not in COLLECTIONS for k in body) \
                or any(v not in (None, "members") for v in body.values()):
            raise web.HTTPBadRequest(
                text=f"visibility maps collections {sorted(COLLECTIONS)} to \"members\" or null")
        self.state["visibility"] = {k: v for k, v in body.items() if v is not None}
        self.save()
        return web.json_response({"visibility": self.state["visibility"]})

    async def control_tokens(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or not isinstance(body.get("token"), str):
            raise web.HTTPBadRequest(text="token is a text")
        if body.get("remove"):
            self.state["tokens"].pop(body["token"], None)
        else:
            self.state["tokens"][body["token"]] = body.get("user", {})
        self.save()
        return web.json_response({"ok": True})


def held_reply(name):
    """Adds the control routes of a reply held back on request and returns its wait.

    POST /__control/<name>/hold {"seconds": s (default 30)} arms a hold for the next call that
    waits; POST /__control/<name>/release disarms a hold no call has taken yet and lets every
    held call answer. The returned `async hold_reply(self, kind, **fields)` returns at once
    unless a hold is armed; then it takes the hold, logs {"kind": kind, **fields} and waits
    until released, or for s seconds. The state lives in `self.extension_state[name]`.
    """

    def state(self):
        return self.extension_state.setdefault(name, {"hold": None, "waiting": []})

    @ServiceStandin.route("POST", f"/__control/{name}/hold")
    async def control_hold(self, request):
        body = standin.json_body(await request.read()) or {}
        seconds = float(body.get("seconds", 30)) if isinstance(body, dict) else 30.0
        state(self)["hold"] = (asyncio.Event(), seconds)
        return web.json_response({"held": True})

    @ServiceStandin.route("POST", f"/__control/{name}/release")
    async def control_release(self, request):
        held = state(self)
        held["hold"] = None
        for event in held["waiting"]:
            event.set()
        return web.json_response({"released": True})

    async def hold_reply(self, kind, **fields):
        held = state(self)
        hold = held["hold"]
        if hold is None:
            return
        held["hold"] = None
        event, seconds = hold
        held["waiting"].append(event)
        self.record(kind, **fields)
        try:
            await asyncio.wait_for(event.wait(), seconds)
        except asyncio.TimeoutError:
            pass
        finally:
            held["waiting"].remove(event)

    return hold_reply


def text_filter(payload, name):
    value = payload.get(name)
    if value is None:
        return ""
    if not isinstance(value, str):
        raise ResultError(400, f"{name} is not a text")
    return value.strip()


def int_filter(payload, name):
    if name not in payload or payload[name] is None:
        return None
    return parse_int(payload[name], name)


# Sync endpoints -------------------------------------------------------------------------------

E = ServiceStandin.endpoint


def domain_members(self, domain):
    ids = {domain.get("authUserId")}
    for user in domain.get("visibleUsers") or []:
        if isinstance(user, dict):
            ids.add(user.get("authUserId"))
    ids.discard(None)
    return ids


def domain_creator(self, domain_code):
    for domain in self.state["domains"]:
        if domain.get("domainCode") == domain_code and not domain.get("_deleted"):
            return domain.get("authUserId")
    return None


def apply_members(self, apply):
    ids = {apply.get("authUserId"), domain_creator(self, apply.get("domainCode"))}
    ids.discard(None)
    return ids


def instance_members(self, instance):
    ids = {instance.get("authUserId"), domain_creator(self, instance.get("domainCode"))}
    ids.discard(None)
    return ids


ServiceStandin.members["domains"] = domain_members
ServiceStandin.members["applies"] = apply_members
ServiceStandin.members["instances"] = instance_members


@E("/api/domain/syncChanges")
async def domain_changes(self, payload, session):
    return self.changes("domains", payload, lambda r: self.visible("domains", r, session))


@E("/api/domain/list")
async def domain_list(self, payload, session):
    return self.listing("domains", lambda r: self.visible("domains", r, session))


@E("/api/instance/syncChanges")
async def instance_changes(self, payload, session):
    return self.changes("instances", payload, lambda r: self.visible("instances", r, session))


@E("/api/instance/list")
async def instance_list(self, payload, session):
    domain = text_filter(payload, "domainCode")
    return self.listing("instances", lambda r: (not domain or r.get("domainCode") == domain)
                        and self.visible("instances", r, session))


@E("/api/instance/listAudit")
async def instance_list_audit(self, payload, session):
    domain = text_filter(payload, "domainCode")
    return self.listing("instanceAudits", lambda r: not domain or r.get("domainCode") == domain)


@E("/api/instanceApply/syncChanges")
async def apply_changes(self, payload, session):
    apply_type = int_filter(payload, "applyType") or 0
    instance = text_filter(payload, "instanceCode")

    def keep(r):
        if r.get("_deleted"):
            return True
        if not self.visible("applies", r, session):
            return False
        if apply_type > 0 and str(r.get("applyType")) != str(apply_type):
            return False
        return not instance or r.get("instanceCode") == instance

    return self.changes("applies", payload, keep)


@E("/api/instanceApply/listAudit")
async def apply_list_audit(self, payload, session):
    apply_type = int_filter(payload, "applyType") or 0
    domain = text_filter(payload, "domainCode")
    rows = []
    for apply in self.listing("applies", lambda r: self.visible("applies", r, session)):
        if apply_type > 0 and str(apply.get("applyType")) != str(apply_type):
            continue
        if domain and apply.get("domainCode") != domain:
            continue
        top = {k: v for k, v in apply.items() if k != "fileList"}
        for f in apply.get("fileList") or []:
            if isinstance(f, dict):
                row = dict(top)
                row.update(f)
                rows.append(row)
    return rows


@E("/api/message/list")
async def message_list(self, payload, session):
    user = (session or {}).get("authUserId")
    message_type = int_filter(payload, "messageType")
    is_read = int_filter(payload, "isRead")

    def keep(r):
        if r.get("_recipient") not in (None, user):
            return False
        if r.get("_deleted"):
            return True
        if message_type is not None and message_type > 0 \
                and str(r.get("messageType")) != str(message_type):
            return False
        return is_read not in (0, 1) or str(r.get("isRead")) == str(is_read)

    return self.changes("messages", payload, keep)


# Sign-in code exchange ------------------------------------------------------------------------

def jwt_claims(token):
    import base64
    parts = token.split(".")
    if len(parts) != 3:
        return {}
    try:
        raw = base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4))
        claims = json.loads(raw)
    except ValueError:
        return {}
    return claims if isinstance(claims, dict) else {}


@E("/api/user/login/callback", needs_token=False)
async def login_callback(self, payload, session):
    code = payload.get("code")
    if not isinstance(code, str) or not code.strip():
        raise ResultError(400, "code is required")
    code = code.strip()
    login = self.state["logins"].pop(code, None)
    if login is None and self.args.sso_url:
        form = {
            "grant_type": "authorization_code",
            "code": code,
            "client_id": self.args.sso_client_id,
            "client_secret": self.args.sso_client_secret,
            "redirect_uri": payload.get("redirect_uri") or payload.get("redirectUri") or "",
        }
        url = self.args.sso_url.rstrip("/") + "/api/login/oauth/access_token"
        async with aiohttp.ClientSession(trust_env=False) as http:
            async with http.post(url, data=form) as reply:
                answer = await reply.json(content_type=None)
        if isinstance(answer, dict) and answer.get("access_token"):
            login = {"token": answer["access_token"], "idToken": answer.get("id_token", "")}
    if login is None:
        self.save()
        raise ResultError(401, "invalid authorization code")
    claims = jwt_claims(login.get("token", ""))
    user = {
        "authUserId": login.get("authUserId") or claims.get("id", ""),
        "userName": login.get("userName") or claims.get("name", ""),
        "owner": claims.get("owner", ""),
    }
    self.state["tokens"][login["token"]] = user
    self.save()
    return dict(login)


def load_extensions(argv):
    """Imports service_endpoints_*.py beside this file and every --extension FILE."""
    here = Path(__file__).resolve().parent
    files = sorted(here.glob("service_endpoints_*.py"))
    for i, arg in enumerate(argv):
        if arg == "--extension" and i + 1 < len(argv):
            files.append(Path(argv[i + 1]))
        elif arg.startswith("--extension="):
            files.append(Path(arg.split("=", 1)[1]))
    for path in files:
        if path.stem in sys.modules:
            continue  # already imported by an endpoint file that builds on it
        module_spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(module_spec)
        sys.modules[path.stem] = module
        module_spec.loader.exec_module(module)


if __name__ == "__main__":
    # Extensions import this module by name: make that name this very module.
    sys.modules.setdefault("service_standin", sys.modules[__name__])
    load_extensions(sys.argv[1:])
    standin.run(ServiceStandin)
