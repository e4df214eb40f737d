"""The single-sign-on stand-in: authorisation page, code exchange, account and user look-ups."""

import json
import urllib.parse

import pytest

from standin_jwt import b64url_decode

ALICE = {"owner": "org", "name": "alice", "id": "u1", "displayName": "Alice",
         "avatar": "https://a/x.png", "phone": "123", "email": "a@x"}
BOB = {"owner": "org", "name": "bob", "id": "u2", "displayName": "Bob"}
REDIRECT = "https://app.example/callback/"


@pytest.fixture
def sso(module_standins):
    sso = module_standins.shared("sso")
    sso.control("PUT", "/__control/state", {
        "users": [ALICE, BOB],
        "clients": {"cid": {"secret": "sec", "redirectUris": [REDIRECT]}}})
    return sso


def authorize(sso, **overrides):
    query = {"client_id": "cid", "response_type": "code", "redirect_uri": REDIRECT,
             "scope": "read", "state": "1700000000000-abc"}
    query.update(overrides)
    query = {k: v for k, v in query.items() if v is not None}
    return sso.http("GET", "/login/oauth/authorize?" + urllib.parse.urlencode(query))


def code_from(reply):
    location = urllib.parse.urlsplit(reply.headers["location"])
    return dict(urllib.parse.parse_qsl(location.query)), location


def exchange(sso, code, **overrides):
    form = {"grant_type": "authorization_code", "code": code, "client_id": "cid",
            "client_secret": "sec"}
    form.update(overrides)
    r = sso.http("POST", "/api/login/oauth/access_token", urllib.parse.urlencode(form),
                 {"Content-Type": "application/x-www-form-urlencoded"})
    return r.status, r.json()


def claims(token):
    return json.loads(b64url_decode(token.split(".")[1]))


def test_authorize_redirects_with_code_and_echoed_state(sso):
    r = authorize(sso)
    assert r.status == 302
    query, location = code_from(r)
    assert location._replace(query="").geturl() == REDIRECT
    assert query["state"] == "1700000000000-abc" and len(query["code"]) >= 16
    # A redirect URI with a query of its own keeps it.
    sso.control("PUT", "/__control/state", {"users": [ALICE]})
    query, location = code_from(authorize(sso, redirect_uri="https://x/cb?k=v"))
    assert query["k"] == "v" and "code" in query


@pytest.mark.parametrize("overrides,problem", [
    ({"response_type": "token"}, "response_type"),
    ({"client_id": "nobody"}, "unknown client_id"),
    ({"redirect_uri": "https://evil.example/callback/"}, "not registered"),
    ({"redirect_uri": "javascript:alert(1)"}, "http(s)"),
])
def test_authorize_refusals_do_not_redirect(sso, overrides, problem):
    r = authorize(sso, **overrides)
    assert r.status == 400 and "location" not in r.headers
    assert problem in r.body.decode()


def test_page_mode_shows_a_form_that_signs_in_the_named_user(sso):
    sso.control("PUT", "/__control/state", {"users": [ALICE, BOB], "mode": "page"})
    r = authorize(sso)
    assert r.status == 200 and b'id="signin"' in r.body
    path = "/login/oauth/authorize?" + urllib.parse.urlencode(
        {"client_id": "cid", "response_type": "code", "redirect_uri": REDIRECT, "state": "s"})
    posted = sso.http("POST", path, "username=bob",
                      {"Content-Type": "application/x-www-form-urlencoded"})
    query, _ = code_from(posted)
    status, tokens = exchange(sso, query["code"])
    assert status == 200 and claims(tokens["access_token"])["name"] == "bob"


SIGNIN = "/login/oauth/authorize?" + urllib.parse.urlencode(
    {"client_id": "cid", "response_type": "code", "redirect_uri": REDIRECT, "state": "s9"})
PASSWORD = "open sesame"


# (form posted, who is signed in: None for the form again with its notice)
SIGNINS = [
    ({"username": "alice", "password": PASSWORD}, "alice"),
    ({"username": " alice ", "password": PASSWORD}, "alice"),
    ({"username": "alice", "password": PASSWORD + " "}, None),
    ({"username": "alice", "password": "OPEN SESAME"}, None),
    ({"username": "alice", "password": ""}, None),
    ({"username": "alice"}, None),
    ({"username": "nobody", "password": PASSWORD}, None),
    ({"username": "", "password": PASSWORD}, None),
    ({"username": "bob", "password": "anything"}, "bob"),  # a user without a password
]


@pytest.mark.parametrize("form,signed_in", SIGNINS)
def test_page_sign_in_checks_the_password(sso, form, signed_in):
    sso.control("PUT", "/__control/state", {"users": [dict(ALICE, password=PASSWORD), BOB],
                                            "mode": "page", "signinUser": "alice",
                                            "clients": {"cid": {"secret": "sec",
                                                                "redirectUris": [REDIRECT]}}})
    sso.control("DELETE", "/__control/requests")
    page = sso.http("GET", SIGNIN)
    assert page.status == 200
    assert b'id="username" value="alice"' in page.body and b"autofocus" in page.body
    assert b'id="password" type="password"' in page.body
    posted = sso.http("POST", SIGNIN, urllib.parse.urlencode(form),
                      {"Content-Type": "application/x-www-form-urlencoded"})
    if signed_in is None:
        assert posted.status == 200 and "location" not in posted.headers
        assert b"Wrong account or password" in posted.body and b'id="password"' in posted.body
        # Below the button: the fields are where they were, for a form typed again.
        assert posted.body.index(b'id="signin"') < posted.body.index(b"Wrong account")
    else:
        assert posted.status == 302
        query, location = code_from(posted)
        assert location._replace(query="").geturl() == REDIRECT and query["state"] == "s9"
        status, tokens = exchange(sso, query["code"])
        assert status == 200 and claims(tokens["access_token"])["name"] == signed_in
    # The password is kept neither in the clear nor in the request log; the log tells an empty
    # one from a typed one.
    post = [e for e in sso.requests()
            if e["method"] == "POST" and e["path"] == "/login/oauth/authorize"][-1]
    logged_fields = urllib.parse.parse_qs(post["body"], keep_blank_values=True)
    assert logged_fields.get("password") == (
        None if "password" not in form else ["***"] if form["password"] else [""])
    assert post["signedIn"] == (signed_in is not None)
    logged = json.dumps(sso.requests())
    assert "sesame" not in logged and "anything" not in logged
    assert "sesame" not in json.dumps(sso.control("GET", "/__control/state"))


def test_the_sign_in_form_echoes_the_account_escaped(sso):
    sso.control("PUT", "/__control/state", {"users": [ALICE], "mode": "page"})
    posted = sso.http("POST", SIGNIN, urllib.parse.urlencode(
        {"username": '"><script>x()</script>', "password": "p"}),
        {"Content-Type": "application/x-www-form-urlencoded"})
    assert posted.status == 200 and b"<script>x()" not in posted.body
    assert b"&quot;&gt;&lt;script&gt;x()" in posted.body


def test_exchange_gives_tokens_once(sso):
    query, _ = code_from(authorize(sso))
    status, tokens = exchange(sso, query["code"])
    assert status == 200 and tokens["token_type"] == "Bearer"
    c = claims(tokens["access_token"])
    assert (c["owner"], c["name"], c["id"], c["sub"], c["displayName"]) == \
        ("org", "alice", "u1", "u1", "Alice")
    assert claims(tokens["id_token"])["tokenType"] == "id-token"
    status, body = exchange(sso, query["code"])
    assert status == 400 and body["error"] == "invalid_grant"


def test_issued_lists_every_token_set_with_its_exact_values(sso):
    before = len(sso.control("GET", "/__control/issued")["issued"])
    query, _ = code_from(authorize(sso))
    status, exchanged = exchange(sso, query["code"])
    assert status == 200
    direct = sso.control("POST", "/__control/token", {"user": "bob", "client_id": "c2"})
    issued = sso.control("GET", "/__control/issued")["issued"][before:]
    assert [(i["user"], i["client_id"]) for i in issued] == [("u1", "cid"), ("u2", "c2")]
    for got, want in zip(issued, [exchanged, direct]):
        for key in ("access_token", "id_token", "refresh_token"):
            assert got[key] == want[key]
    # A refused exchange issues nothing.
    exchange(sso, query["code"])
    assert len(sso.control("GET", "/__control/issued")["issued"]) == before + 2


@pytest.mark.parametrize("overrides,error", [
    ({"client_secret": "wrong"}, "invalid_client"),
    ({"client_id": "other"}, "invalid_client"),
    ({"grant_type": "password"}, "unsupported_grant_type"),
])
def test_exchange_refusals(sso, overrides, error):
    query, _ = code_from(authorize(sso))
    status, body = exchange(sso, query["code"], **overrides)
    assert status == 400 and body["error"] == error


def test_signin_user_and_trimmed_claims(sso):
    sso.control("PUT", "/__control/state", {
        "users": [ALICE, dict(BOB, _claims={"name": None, "id": None, "owner": None,
                                            "sub": "org/bob"})],
        "signinUser": "bob"})
    query, _ = code_from(authorize(sso))
    status, tokens = exchange(sso, query["code"], client_secret="")
    c = claims(tokens["access_token"])
    assert "name" not in c and "owner" not in c and c["sub"] == "org/bob"
    # The account endpoint still knows who it is.
    status, account = sso.get_json(
        "/api/get-account?access_token=" + urllib.parse.quote(tokens["access_token"]))
    assert status == 200 and account["data"]["name"] == "bob"


def test_account_endpoint(sso):
    token = sso.control("POST", "/__control/token", {"user": "alice"})["access_token"]
    for path, headers in [("/api/get-account?access_token=" + token, {}),
                          ("/api/get-account", {"Authorization": "Bearer " + token})]:
        status, body = sso.get_json(path, headers)
        assert status == 200 and body["status"] == "ok"
        assert body["data"] == ALICE


@pytest.mark.parametrize("token", ["", "x.y.z", "ID_TOKEN", "EXPIRED"])
def test_account_and_user_endpoints_refuse_bad_tokens(sso, token):
    if token == "ID_TOKEN":
        token = sso.control("POST", "/__control/token", {"user": "alice"})["id_token"]
    if token == "EXPIRED":
        token = sso.control("POST", "/__control/token", {"user": "alice", "ttl": -10})[
            "access_token"]
    for path, headers in [("/api/get-account?access_token=" + token, {}),
                          ("/api/get-user?userId=u1", {"token": token})]:
        status, body = sso.get_json(path, headers)
        assert status == 401 and body["status"] == "error"


def test_user_lookup_in_both_forms(sso):
    token = sso.control("POST", "/__control/token", {"user": "alice"})["access_token"]
    cases = [
        ("/api/get-user?userId=u2", {"token": token}, "ok", "bob"),
        ("/api/get-user?userId=%20u2", {"token": token}, "error", None),
        ("/api/get-user?id=org%2Fbob&access_token=" + token, {}, "ok", "bob"),
        ("/api/get-user?id=org/bob", {"Authorization": "Bearer " + token}, "ok", "bob"),
        ("/api/get-user?id=other%2Fbob&access_token=" + token, {}, "error", None),
        ("/api/get-user?id=org%2Fnobody&access_token=" + token, {}, "error", None),
    ]
    for path, headers, status_text, name in cases:
        status, body = sso.get_json(path, headers)
        assert status == 200 and body["status"] == status_text, path
        if name:
            assert body["data"]["name"] == name
            assert body["data"]["displayName"] == "Bob" and body["data"]["id"] == "u2"
        else:
            assert body["data"] is None


def test_users_can_change_between_calls(sso):
    token = sso.control("POST", "/__control/token", {"user": "alice"})["access_token"]
    sso.control("POST", "/__control/users", {"upsert": [dict(BOB, displayName="Robert")]})
    status, body = sso.get_json("/api/get-user?userId=u2", {"token": token})
    assert body["data"]["displayName"] == "Robert"
    sso.control("POST", "/__control/users", {"delete": ["u2"]})
    status, body = sso.get_json("/api/get-user?userId=u2", {"token": token})
    assert body["status"] == "error"


def test_discovery_documents(sso):
    status, conf = sso.get_json("/.well-known/openid-configuration")
    assert conf["jwks_uri"] == sso.url + "/.well-known/jwks"
    assert conf["authorization_endpoint"] == sso.url + "/login/oauth/authorize"
    status, jwks = sso.get_json("/.well-known/jwks")
    assert jwks["keys"][0]["kty"] == "EC" and jwks["keys"][0]["alg"] == "ES256"


def test_signing_key_and_users_survive_a_restart(standins, tmp_path):
    state = tmp_path / "sso"
    sso = standins.start("sso", state_dir=state)
    sso.control("POST", "/__control/users", {"upsert": [ALICE]})
    token = sso.control("POST", "/__control/token", {"user": "alice"})["access_token"]
    sso.stop()
    again = standins.start("sso", state_dir=state)
    status, body = again.get_json("/api/get-account?access_token=" + token)
    assert status == 200 and body["data"]["id"] == "u1"


def test_redirect_modes_through_the_servers_own_callback_and_state_in_path(sso):
    cases = [
        ("via_callback", True, "st"),
        ("via_callback_bare", False, None),
    ]
    for mode, final_has_code, final_state in cases:
        sso.control("PUT", "/__control/state", {"users": [ALICE], "mode": mode})
        first = authorize(sso, state="st")
        query, location = code_from(first)
        assert location.path == "/callback" and query["state"] == "st", mode
        second = sso.http("GET", first.headers["location"])
        final = urllib.parse.urlsplit(second.headers["location"])
        assert final._replace(query="").geturl() == REDIRECT, mode
        final_query = dict(urllib.parse.parse_qsl(final.query))
        assert ("code" in final_query) == final_has_code, mode
        assert final_query.get("state") == final_state, mode
        assert exchange(sso, query["code"], client_secret="")[0] == 200, mode
    sso.control("PUT", "/__control/state", {"users": [ALICE], "mode": "state_in_path"})
    query, location = code_from(authorize(sso, state="1-abc"))
    assert location.path == "/callback/1-abc/" and query["state"] == "provider-state"
    assert exchange(sso, query["code"], client_secret="")[0] == 200


def test_scripted_redirect_of_the_user_lookup(sso):
    cases = [
        ({"redirect": "http://127.0.0.1:9/elsewhere"}, 307,
         "http://127.0.0.1:9/elsewhere?userId=u2"),
        ({"redirect": "/api/get-user", "redirect_status": 302}, 302, "/api/get-user?userId=u2"),
        ({"redirect": "/moved?x=1"}, 307, "/moved?x=1"),
        ({"redirect": "/moved", "keep_query": False}, 307, "/moved"),
    ]
    for rule, status, location in cases:
        sso.script(path="/api/get-user", **rule)
        reply = sso.http("GET", "/api/get-user?userId=u2")
        assert (reply.status, reply.headers["location"]) == (status, location), rule
    # The rule is used once: the next look-up is answered normally.
    token = sso.control("POST", "/__control/token", {"user": "alice"})["access_token"]
    status, body = sso.get_json("/api/get-user?userId=u2", {"token": token})
    assert status == 200 and body["data"]["name"] == "bob"
