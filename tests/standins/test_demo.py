"""The demo launcher: the stand-ins wired together carry a whole sign-in, and the others listen."""

import os
import subprocess
import urllib.parse

from conftest import HERE, PYTHON, raw_http


def test_sign_in_then_secrets_and_sync_with_one_token(tmp_path):
    demo = subprocess.Popen(
        [PYTHON, str(HERE / "demo.py"), "--state", str(tmp_path), "--service-port", "0",
         "--sso-port", "0", "--secrets-port", "0", "--realtime-port", "0", "--transfer-port", "0",
         "--collector-port", "0", "--pages-port", "0", "--client-id", "cid"],
        stdout=subprocess.PIPE, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    try:
        line = demo.stdout.readline().decode().split()
        assert line[:2] == ["READY", "demo"], line
        ports = dict(item.split("=") for item in line[2:])
        service, sso, secrets = (int(ports[k]) for k in ("service", "sso", "secrets"))
        others = [int(ports[k]) for k in ("realtime", "transfer", "collector", "pages")]
        for port in others:
            assert raw_http(port, "GET", "/__control/ping").status == 200
        room = raw_http(others[1], "POST", "/api/create-room").json()
        assert room["success"] and len(room["code"]) == 6
        assert b"chatwootSDK" in raw_http(others[3], "GET", "/packs/js/sdk.js").body

        query = urllib.parse.urlencode({"client_id": "cid", "response_type": "code",
                                        "redirect_uri": "https://app/callback/", "state": "s1"})
        redirect = raw_http(sso, "GET", "/login/oauth/authorize?" + query)
        location = urllib.parse.urlsplit(redirect.headers["location"])
        code = dict(urllib.parse.parse_qsl(location.query))["code"]

        exchanged = raw_http(service, "POST", "/api/user/login/callback",
                             {"code": code, "redirectUri": "https://app/callback/",
                              "redirect_uri": "https://app/callback/", "state": "s1"},
                             {"Content-Type": "application/json"}).json()
        assert exchanged["resultCode"] == 200
        token = exchanged["data"]["token"]

        account = raw_http(sso, "GET", "/api/get-account?access_token=" + token).json()
        assert account["data"]["name"] == "demo"
        login = raw_http(secrets, "POST", "/v1/auth/jwt/login",
                         {"role": "kqzjqqk-ngl", "jwt": token})
        assert login.status == 200 and login.json()["auth"]["entity_id"]
        synced = raw_http(service, "POST", "/api/domain/syncChanges", {"pageSize": -1},
                          {"token": token}).json()
        assert synced["resultCode"] == 200 and synced["data"] == []
    finally:
        demo.terminate()
        assert demo.wait(20) == 0
    # The stand-ins went with it: their ports no longer answer.
    for port in (service, sso, secrets, *others):
        try:
            reply = raw_http(port, "GET", "/__control/ping", timeout=2)
        except OSError:
            reply = None
        assert reply is None
