"""Stand-in of the single-sign-on server (an OAuth 2 authorisation-code server with user API).

    sso_standin.py --port 0 --state DIR [--seed FILE]

Routes:
    GET  /login/oauth/authorize?client_id&response_type=code&redirect_uri&scope&state
         mode "redirect" (default): 302 to redirect_uri with "code" and the echoed "state"
         added to its query, signing in the configured user; mode "page": a sign-in page with a
         form (inputs "username", the account and focused, and "password", button "signin")
         that POSTs back here; a known account with its password redirects to redirect_uri with
         a fresh code and the echoed state, anything else shows the form again (200) with the
         text "Wrong account or password" below its button (the fields stay where they were, so
         that a driven run types into them again at the same place). A user without a password
         (none was given) signs in by the account alone. The account is "signinUser" when that
         is set, else empty.
         mode "via_callback": 302 to this server's own /callback?code&state, which then
         redirects to redirect_uri with the same code and state; "via_callback_bare": the same,
         but the final redirect carries no query; "state_in_path": 302 to redirect_uri
         + "<state>/" with "code" and another state ("provider-state") in the query.
         A bad request (response_type not "code", unknown client, redirect URI not registered
         for the client, no such user) is answered 400 with an HTML page and no redirect.
    POST /api/login/oauth/access_token   (form or JSON: grant_type=authorization_code, code,
         client_id, client_secret) -> {"access_token", "id_token", "refresh_token",
         "token_type": "Bearer", "expires_in", "scope"}; a code is good once, for 300 s.
    GET  /api/get-account?access_token=T  (or "Authorization: Bearer T")
         -> {"status": "ok", "msg": "", "sub": id, "name": name, "data": user, "data2": null}
    GET  /api/get-user?userId=<id>        (token in the "token" header)
    GET  /api/get-user?id=<owner>/<name>&access_token=T  (or "Authorization: Bearer T")
         -> {"status": "ok", "msg": "", "data": user}; an unknown user gives
            {"status": "error", "msg": "user not found", "data": null}
    GET  /.well-known/jwks, /.well-known/openid-configuration
A missing or invalid token is answered 401 {"status": "error", "msg": "invalid access token"}.

Scripted action of this service (besides the runner's, see standin.py):
    "redirect": target     answer "redirect_status" (default 307) with "Location: target";
                           target is an absolute URL (another origin: another stand-in) or a
                           path on this server. The request's query is appended unless
                           "keep_query" is false or the target has a query of its own.

Tokens are ES256 JWTs signed with the key in DIR/sso-signing-key.pem (made on first start).
Claims: owner, name, id, sub (= id), displayName, avatar, phone, email, iss, aud (client id),
iat, nbf, exp, tokenType, scope; a user's "_claims" object overrides them (a null value removes
the claim), so tests can issue tokens without "name", "id" or "owner".

State (DIR/sso-state.json; GET/PUT /__control/state):
    {"users": [{"owner", "name", "id", "displayName", "avatar", "phone", "email", "_claims",
                "_password"}],
     "clients": {"<client id>": {"secret": "...", "redirectUris": ["https://..."]}},
     "signinUser": "<name>" (default: the first user), "mode": "redirect" | "page" |
     "via_callback" | "via_callback_bare" | "state_in_path",
     "tokenTtl": seconds (default 3600)}
With no client registered, any client id and any http(s) redirect URI are accepted.
A user given with "password" (PUT /__control/state or POST /__control/users) keeps only
"_password", a salted PBKDF2-SHA256 hash of it; the request log shows a sign-in form's password
as "***" (an empty one stays empty, so that a log tells a mistyped password from none), and
"signedIn": whether the form signs a user in (a password typed in part does not).

Control API (besides the runner's):
    GET/PUT /__control/state
    POST /__control/users   {"upsert": [user...], "delete": ["<id>"...]}
    POST /__control/token   {"user": "<name>", "client_id": "...", "ttl": s, "claims": {...}}
                            -> {"access_token", "id_token"} without a browser sign-in
    GET  /__control/issued  {"issued": [{"user": id, "client_id", "access_token", "id_token",
                            "refresh_token"}...]} every token set issued since the start, in
                            order (memory only), so that a test can search for the exact values
"""

import hashlib
import hmac
import html
import secrets
import time
import urllib.parse
import uuid

from aiohttp import web

import standin
import standin_jwt

STATE_FILE = "sso-state.json"
KEY_FILE = "sso-signing-key.pem"
CODE_TTL = 300
PASSWORD_ROUNDS = 20000
WRONG_SIGNIN = "Wrong account or password"


def hash_password(password, salt=None):
    salt = secrets.token_bytes(16) if salt is None else salt
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, PASSWORD_ROUNDS)
    return f"pbkdf2-sha256${PASSWORD_ROUNDS}${salt.hex()}${digest.hex()}"


def password_matches(stored, password):
    try:
        kind, rounds, salt, digest = stored.split("$")
        if kind != "pbkdf2-sha256":
            return False
        again = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt),
                                    int(rounds))
    except (ValueError, AttributeError):
        return False
    return hmac.compare_digest(again.hex(), digest)


def keep_password_hash(user):
    """Replaces a user's clear "password" by its hash in "_password"."""
    password = user.pop("password", None)
    if password is not None:
        if not isinstance(password, str):
            raise web.HTTPBadRequest(text="password is a text")
        user["_password"] = hash_password(password)


class SsoStandin(standin.Service):
    name = "sso"

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--seed", help="JSON file with the first state")

    def setup(self, app, args):
        self.key = standin_jwt.load_or_create_key(str(self.state_dir / KEY_FILE))
        stored = self.load_json(STATE_FILE, None)
        if stored is None and args.seed:
            with open(args.seed, "r", encoding="utf-8") as f:
                stored = standin.json_body(f.read().encode("utf-8"))
        self.set_state(stored or {}, save=False)
        self.codes = {}
        self.issued = {}  # jti -> user id, for tokens whose claims were cut down
        self.issued_sets = []  # every token set issued, for GET /__control/issued
        self.callbacks = {}  # code -> (redirect URI, query items, bare) for the /callback modes
        r = app.router
        r.add_get("/login/oauth/authorize", self.authorize)
        r.add_post("/login/oauth/authorize", self.authorize_form)
        r.add_get("/callback", self.callback)
        r.add_post("/api/login/oauth/access_token", self.access_token)
        r.add_get("/api/get-account", self.get_account)
        r.add_get("/api/get-user", self.get_user)
        r.add_get("/.well-known/jwks", self.jwks)
        r.add_get("/.well-known/openid-configuration", self.openid_configuration)

    def setup_control(self, router):
        router.add_get("/__control/state", self.control_get_state)
        router.add_put("/__control/state", self.control_put_state)
        router.add_post("/__control/users", self.control_users)
        router.add_post("/__control/token", self.control_token)
        router.add_get("/__control/issued", self.control_issued)

    async def scripted_reply(self, request, rule):
        target = rule.get("redirect")
        if target is None:
            return None
        target = str(target)
        if rule.get("keep_query", True) and request.query_string and "?" not in target:
            target += "?" + request.query_string
        status = int(rule.get("redirect_status", 307))
        return web.Response(status=status, headers={"Location": target})

    def set_state(self, value, save=True):
        if not isinstance(value, dict):
            raise web.HTTPBadRequest(text="state is a JSON object")
        self.state = {
            "users": list(value.get("users") or []),
            "clients": dict(value.get("clients") or {}),
            "signinUser": value.get("signinUser"),
            "mode": value.get("mode") or "redirect",
            "tokenTtl": int(value.get("tokenTtl") or 3600),
        }
        for user in self.state["users"]:
            if not isinstance(user, dict):
                raise web.HTTPBadRequest(text="a user is a JSON object")
            user.setdefault("id", str(uuid.uuid4()))
            keep_password_hash(user)
        if save:
            self.save_json(STATE_FILE, self.state)

    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    # Users and tokens -------------------------------------------------------------------------

    def find_user(self, name=None, user_id=None, owner=None):
        for user in self.state["users"]:
            if user_id is not None and user.get("id") == user_id:
                return user
            if name is not None and user.get("name") == name and \
                    (owner is None or user.get("owner") == owner):
                return user
        return None

    def issue(self, user, client_id, scope="read", ttl=None, claims=None):
        now = int(time.time())
        ttl = self.state["tokenTtl"] if ttl is None else int(ttl)
        base = {
            "owner": user.get("owner", ""), "name": user.get("name", ""),
            "id": user.get("id", ""), "sub": user.get("id", ""),
            "displayName": user.get("displayName", ""), "avatar": user.get("avatar", ""),
            "phone": user.get("phone", ""), "email": user.get("email", ""),
            "iss": self.base_url(), "aud": [client_id], "iat": now, "nbf": now,
            "exp": now + ttl, "scope": scope, "jti": str(uuid.uuid4()),
        }
        overrides = dict(user.get("_claims") or {})
        overrides.update(claims or {})
        for k, v in overrides.items():
            if v is None:
                base.pop(k, None)
            else:
                base[k] = v
        self.issued[base.get("jti")] = user.get("id")
        access = standin_jwt.sign(self.key, dict(base, tokenType="access-token"))
        ident = standin_jwt.sign(self.key, dict(base, tokenType="id-token"))
        refresh = secrets.token_urlsafe(24)
        self.issued_sets.append({"user": user.get("id", ""), "client_id": client_id,
                                 "access_token": access, "id_token": ident,
                                 "refresh_token": refresh})
        return {"access_token": access, "id_token": ident,
                "refresh_token": refresh, "token_type": "Bearer",
                "expires_in": ttl, "scope": scope}

    def token_user(self, request, header_token=False):
        token = request.query.get("access_token", "")
        auth = request.headers.get("Authorization", "")
        if not token and auth.startswith("Bearer "):
            token = auth[len("Bearer "):]
        if not token and header_token:
            token = request.headers.get("token", "")
        token = token.strip()
        try:
            claims = standin_jwt.verify(token, [self.key.public_key()], leeway=0)
        except standin_jwt.JwtError:
            return None
        if claims.get("tokenType") != "access-token":
            return None
        for user_id in (claims.get("sub"), claims.get("id"), self.issued.get(claims.get("jti"))):
            user = self.find_user(user_id=user_id) if user_id else None
            if user is not None:
                return user
        return None

    @staticmethod
    def public_user(user):
        return {k: v for k, v in user.items() if not k.startswith("_")}

    # Authorisation page -----------------------------------------------------------------------

    def check_authorize(self, query):
        if query.get("response_type") != "code":
            return "response_type must be code"
        client_id = query.get("client_id", "")
        redirect = query.get("redirect_uri", "")
        parsed = urllib.parse.urlsplit(redirect)
        if parsed.scheme not in ("http", "https") or not parsed.netloc:
            return "redirect_uri is not an http(s) address"
        clients = self.state["clients"]
        if clients:
            client = clients.get(client_id)
            if client is None:
                return "unknown client_id"
            if redirect not in client.get("redirectUris", []):
                return "redirect_uri is not registered for this client"
        return None

    @staticmethod
    def error_page(text):
        body = f"<!DOCTYPE html><html><body><h1>Error</h1><p>{html.escape(text)}</p></body></html>"
        return web.Response(status=400, text=body, content_type="text/html")

    @staticmethod
    def add_query(target, items, path_suffix=""):
        parts = urllib.parse.urlsplit(target)
        extra = urllib.parse.urlencode(items)
        query_text = parts.query + ("&" if parts.query and extra else "") + extra
        return urllib.parse.urlunsplit(
            (parts.scheme, parts.netloc, parts.path + path_suffix, query_text, parts.fragment))

    def redirect_with_code(self, query, user):
        code = secrets.token_hex(10)
        self.codes[code] = {"user": user["id"], "client_id": query.get("client_id", ""),
                            "redirect_uri": query.get("redirect_uri", ""),
                            "expires": time.time() + CODE_TTL}
        items = {"code": code, "state": query.get("state", "")}
        mode = self.state["mode"]
        if mode in ("via_callback", "via_callback_bare"):
            self.callbacks[code] = (query["redirect_uri"], items, mode == "via_callback_bare")
            raise web.HTTPFound("/callback?" + urllib.parse.urlencode(items))
        if mode == "state_in_path":
            suffix = urllib.parse.quote(items["state"], safe="") + "/"
            if not query["redirect_uri"].endswith("/"):
                suffix = "/" + suffix
            raise web.HTTPFound(self.add_query(
                query["redirect_uri"], {"code": code, "state": "provider-state"}, suffix))
        raise web.HTTPFound(self.add_query(query["redirect_uri"], items))

    async def callback(self, request):
        entry = self.callbacks.pop(request.query.get("code", ""), None)
        if entry is None:
            return self.error_page("unknown code")
        target, items, bare = entry
        raise web.HTTPFound(target if bare else self.add_query(target, items))

    def signin_page(self, request, account="", error=""):
        action = html.escape("/login/oauth/authorize?" + request.query_string, quote=True)
        notice = f'<p id="error" class="error">{html.escape(error)}</p>' if error else ""
        shown = html.escape(account, quote=True)
        page = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title>"
                "<style>body{font-family:sans-serif;background:#f4f7fb;display:flex;"
                "justify-content:center;padding-top:64px}form{background:#fff;padding:24px 28px;"
                "border:1px solid #d5dde8;border-radius:8px;width:300px}"
                # Every height is fixed, so the fields sit at the same place whatever font the
                # console's language picks: a driven run clicks into them at known offsets.
                "h1{margin:0 0 16px;font-size:24px;line-height:32px;height:32px}"
                "label{display:block;margin:12px 0 4px;font-size:13px;line-height:16px;"
                "height:16px}input{width:100%;box-sizing:border-box;height:34px;"
                "padding:0 8px}button{margin-top:18px;width:100%;padding:9px}"
                ".error{color:#c0392b;font-size:13px}</style></head><body>"
                f"<form method=\"post\" action=\"{action}\"><h1>Sign in</h1>"
                "<label for=\"username\">Account</label>"
                f"<input name=\"username\" id=\"username\" value=\"{shown}\""
                " autocomplete=\"username\" autofocus>"
                "<label for=\"password\">Password</label>"
                "<input name=\"password\" id=\"password\" type=\"password\""
                " autocomplete=\"current-password\">"
                f"<button type=\"submit\" id=\"signin\">Sign in</button>{notice}</form>"
                "<script>document.getElementById(\"username\").focus();</script>"
                "</body></html>")
        return web.Response(text=page, content_type="text/html")

    async def authorize(self, request):
        problem = self.check_authorize(request.query)
        if problem:
            return self.error_page(problem)
        name = self.state.get("signinUser")
        if self.state["mode"] == "page":
            return self.signin_page(request, name or "")
        user = self.find_user(name=name) if name else (
            self.state["users"][0] if self.state["users"] else None)
        if user is None:
            return self.error_page("no user to sign in")
        self.redirect_with_code(request.query, user)

    async def authorize_form(self, request):
        problem = self.check_authorize(request.query)
        if problem:
            return self.error_page(problem)
        form = await request.post()
        account = str(form.get("username", "")).strip()
        user = self.form_user(account, str(form.get("password", "")))
        if user is None:
            return self.signin_page(request, account, WRONG_SIGNIN)
        self.redirect_with_code(request.query, user)

    def form_user(self, account, password):
        """The user a sign-in form with this (stripped) account and password signs in, or
        None."""
        user = self.find_user(name=account) if account else None
        stored = (user or {}).get("_password")
        if user is None or (stored is not None and not password_matches(stored, password)):
            return None
        return user

    def log_entry(self, entry):
        if entry.get("path") == "/login/oauth/authorize" and entry.get("method") == "POST":
            fields = urllib.parse.parse_qsl(entry.get("body", ""), keep_blank_values=True)
            form = dict(fields)
            entry["signedIn"] = self.form_user(str(form.get("username", "")).strip(),
                                               str(form.get("password", ""))) is not None
            entry["body"] = urllib.parse.urlencode(
                [(k, "***" if k == "password" and v else v) for k, v in fields])
        return entry

    # Token endpoint ---------------------------------------------------------------------------

    async def access_token(self, request):
        if request.content_type == "application/json":
            fields = standin.json_body(await request.read()) or {}
        else:
            fields = dict(await request.post())

        def fail(error, description):
            return web.json_response({"error": error, "error_description": description},
                                     status=400)

        if fields.get("grant_type") != "authorization_code":
            return fail("unsupported_grant_type", "grant_type must be authorization_code")
        grant = self.codes.pop(str(fields.get("code", "")), None)
        if grant is None or grant["expires"] < time.time():
            return fail("invalid_grant", "authorization code is invalid or used")
        client_id = str(fields.get("client_id", ""))
        if client_id != grant["client_id"]:
            return fail("invalid_client", "client_id does not match the code")
        client = self.state["clients"].get(client_id)
        if client is not None and client.get("secret") and \
                fields.get("client_secret") != client["secret"]:
            return fail("invalid_client", "client_secret is wrong")
        user = self.find_user(user_id=grant["user"])
        if user is None:
            return fail("invalid_grant", "user no longer exists")
        return web.json_response(self.issue(user, client_id))

    # User API ---------------------------------------------------------------------------------

    @staticmethod
    def unauthorised():
        return web.json_response({"status": "error", "msg": "invalid access token"}, status=401)

    async def get_account(self, request):
        user = self.token_user(request)
        if user is None:
            return self.unauthorised()
        return web.json_response({"status": "ok", "msg": "", "sub": user.get("id", ""),
                                  "name": user.get("name", ""),
                                  "data": self.public_user(user), "data2": None})

    async def get_user(self, request):
        if self.token_user(request, header_token=True) is None:
            return self.unauthorised()
        found = None
        if "userId" in request.query:
            found = self.find_user(user_id=request.query["userId"])
        elif "id" in request.query:
            owner, _, name = request.query["id"].partition("/")
            found = self.find_user(name=name, owner=owner)
        if found is None:
            return web.json_response({"status": "error", "msg": "user not found", "data": None})
        return web.json_response({"status": "ok", "msg": "", "data": self.public_user(found)})

    async def jwks(self, request):
        return web.json_response({"keys": [standin_jwt.jwk(self.key)]})

    async def openid_configuration(self, request):
        base = self.base_url()
        return web.json_response({
            "issuer": base,
            "authorization_endpoint": base + "/login/oauth/authorize",
            "token_endpoint": base + "/api/login/oauth/access_token",
            "userinfo_endpoint": base + "/api/get-account",
            "jwks_uri": base + "/.well-known/jwks",
            "response_types_supported": ["code"],
            "id_token_signing_alg_values_supported": ["RS256"],
        })

    # Control ----------------------------------------------------------------------------------

    async def control_get_state(self, request):
        return web.json_response(self.state)

    async def control_put_state(self, request):
        self.set_state(standin.json_body(await request.read()))
        return web.json_response({"ok": True})

    async def control_users(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="a JSON object is expected")
        users = self.state["users"]
        for user in body.get("upsert", []):
            if not isinstance(user, dict) or not user.get("name"):
                raise web.HTTPBadRequest(text="a user needs a name")
            user = dict(user)
            keep_password_hash(user)
            old = self.find_user(user_id=user.get("id")) if user.get("id") else \
                self.find_user(name=user["name"], owner=user.get("owner"))
            if old is not None:
                old.clear()
                old.update(user)
                old.setdefault("id", str(uuid.uuid4()))
            else:
                user.setdefault("id", str(uuid.uuid4()))
                users.append(user)
        gone = set(body.get("delete", []))
        users[:] = [u for u in users if u.get("id") not in gone]
        self.save_json(STATE_FILE, self.state)
        return web.json_response({"users": users})

    async def control_token(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="a JSON object is expected")
        user = self.find_user(name=body.get("user"))
        if user is None:
            raise web.HTTPNotFound(text="no such user")
        return web.json_response(self.issue(user, body.get("client_id", ""),
                                            ttl=body.get("ttl"), claims=body.get("claims")))

    async def control_issued(self, request):
        return web.json_response({"issued": self.issued_sets})


if __name__ == "__main__":
    standin.run(SsoStandin)
