"""The demo launcher's wiring: a sign-in at the single sign-on's page carries over to the service,
the secrets stand-in and the syncs with one token, for the client id the launcher was given."""

import urllib.parse

from conftest import DemoRun, raw_http


def test_sign_in_then_secrets_and_sync_with_one_token(tmp_path):
    demo = DemoRun(tmp_path / "state", "--client-id", "cid").start()
    try:
        service, sso, secrets = (demo.ports[k] for k in ("service", "sso", "secrets"))
        token = demo.sign_in("demo", "coffrel-demo", client_id="cid")
        account = raw_http(sso, "GET", "/api/get-account?access_token=" + token).json()
        assert account["data"]["name"] == "demo" and account["data"]["owner"] == "coffrel"
        login = raw_http(secrets, "POST", "/v1/auth/jwt/login",
                         {"role": "kqzjqqk-ngl", "jwt": token})
        assert login.status == 200 and login.json()["auth"]["entity_id"]
        synced = demo.call("/api/domain/syncChanges", {"pageSize": -1}, token)
        assert synced["resultCode"] == 200 and len(synced["data"]) == 5

        # The service exchanges codes as the client it was given: a code issued to another
        # client (the build's default one) is refused by the single sign-on.
        query = urllib.parse.urlencode({"client_id": "5d8f0b2e4a6c1937bd4f",
                                        "response_type": "code", "state": "s",
                                        "redirect_uri": "http://127.0.0.1:18081/account/callback/"})
        posted = raw_http(sso, "POST", "/login/oauth/authorize?" + query,
                          "username=demo&password=coffrel-demo",
                          {"Content-Type": "application/x-www-form-urlencoded"})
        code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(
            posted.headers["location"]).query))["code"]
        refused = demo.call("/api/user/login/callback", {"code": code})
        assert refused["resultCode"] == 401

        # The stand-ins that stand alone listen too.
        others = [demo.ports[k] for k in ("realtime_control", "transfer", "collector", "pages")]
        for port in others:
            assert raw_http(port, "GET", "/__control/ping").status == 200
        room = raw_http(demo.ports["transfer"], "POST", "/api/create-room").json()
        assert room["success"] and len(room["code"]) == 6
        assert b"chatwootSDK" in raw_http(demo.ports["pages"], "GET", "/packs/js/sdk.js").body
    finally:
        assert demo.stop() == 0
    # The stand-ins went with it: their ports no longer answer.
    for port in demo.ports.values():
        try:
            reply = raw_http(port, "GET", "/__control/ping", timeout=2)
        except OSError:
            reply = None
        assert reply is None
