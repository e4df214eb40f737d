"""The service stand-in: envelope, token check, sync endpoints, state changes and code exchange."""

import json

import pytest

TOKEN = {"token": "tok-1"}
NOW = 1_700_000_000


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state",
                {"clock": {"time": NOW}, "tokens": {"tok-1": {"authUserId": "u1"}}})
    return svc


def call(svc, path, payload=None, headers=TOKEN):
    status, body = svc.post_json(path, {"pageSize": -1} if payload is None else payload, headers)
    assert status == 200
    return body


def records(svc, collection, *objs, changed=None):
    body = {"collection": collection, "upsert": list(objs)}
    if changed is not None:
        body["changed"] = changed
    svc.control("POST", "/__control/records", body)


def test_envelope_of_a_successful_call(svc):
    body = call(svc, "/api/domain/list")
    assert body == {"resultCode": 200, "resultDesc": "success", "serverTime": NOW, "data": []}


@pytest.mark.parametrize("headers", [{}, {"token": ""}, {"token": "other"}])
def test_token_header_is_checked(svc, headers):
    body = call(svc, "/api/domain/syncChanges", headers=headers)
    assert body["resultCode"] == 401 and body["resultDesc"] == "token invalid"
    assert body["data"] is None


def test_token_can_be_removed(svc):
    svc.control("POST", "/__control/tokens", {"token": "tok-1", "remove": True})
    assert call(svc, "/api/domain/list")["resultCode"] == 401


@pytest.mark.parametrize("body,code", [
    (b"[1]", 400), (b"not json", 400), (b'{"lastSyncTime": "x"}', 400),
    (b'{"lastSyncTime": true}', 400)])
def test_bad_payloads(svc, body, code):
    r = svc.http("POST", "/api/domain/syncChanges", body, TOKEN)
    assert r.json()["resultCode"] == code


def test_unknown_endpoint(svc):
    assert call(svc, "/api/nothing")["resultCode"] == 404


def test_change_endpoints_filter_by_last_sync_time_and_send_deletions(svc):
    records(svc, "domains", {"domainCode": "D1", "domainName": "one"}, changed=NOW - 100)
    records(svc, "domains", {"domainCode": "D2", "domainName": "two"}, changed=NOW - 10)
    assert [d["domainCode"] for d in call(svc, "/api/domain/syncChanges")["data"]] == ["D1", "D2"]
    data = call(svc, "/api/domain/syncChanges", {"pageSize": -1, "lastSyncTime": str(NOW - 50)})
    assert data["data"] == [{"domainCode": "D2", "domainName": "two"}]
    # At the boundary the record is sent again (merges are idempotent; nothing is lost).
    data = call(svc, "/api/domain/syncChanges", {"pageSize": -1, "lastSyncTime": NOW - 10})
    assert [d["domainCode"] for d in data["data"]] == ["D2"]
    svc.control("POST", "/__control/records", {"collection": "domains", "delete": ["D1"]})
    data = call(svc, "/api/domain/syncChanges", {"pageSize": -1, "lastSyncTime": str(NOW - 5)})
    assert data["data"] == [{"domainCode": "D1", "isDeleted": 1}]
    assert [d["domainCode"] for d in call(svc, "/api/domain/list")["data"]] == ["D2"]


def test_state_changes_between_calls_and_clock_moves(svc):
    assert call(svc, "/api/instance/syncChanges")["data"] == []
    svc.control("POST", "/__control/clock", {"time": NOW + 60})
    records(svc, "instances", {"instanceCode": "I1", "domainCode": "D1", "instanceName": "a",
                               "instanceStatus": 1})
    body = call(svc, "/api/instance/syncChanges", {"pageSize": -1, "lastSyncTime": str(NOW)})
    assert body["serverTime"] == NOW + 60
    assert body["data"][0]["instanceCode"] == "I1"
    records(svc, "instances", {"instanceCode": "I1", "domainCode": "D1", "instanceName": "b",
                               "instanceStatus": 2})
    assert call(svc, "/api/instance/syncChanges")["data"][0]["instanceName"] == "b"
    svc.control("POST", "/__control/clock", {"offset": 5})
    assert call(svc, "/api/instance/syncChanges")["serverTime"] == NOW + 65


def test_list_endpoints_with_filters(svc):
    records(svc, "instances",
            {"instanceCode": "I1", "domainCode": "D1"}, {"instanceCode": "I2", "domainCode": "D2"})
    records(svc, "instanceAudits",
            {"instanceCode": "I3", "domainCode": "D1"}, {"instanceCode": "I4", "domainCode": "D2"})
    cases = [
        ("/api/instance/list", {"domainCode": " D2 "}, ["I2"]),
        ("/api/instance/list", {"domainCode": ""}, ["I1", "I2"]),
        ("/api/instance/listAudit", {"domainCode": "D1"}, ["I3"]),
        ("/api/instance/listAudit", {}, ["I3", "I4"]),
    ]
    for path, extra, codes in cases:
        data = call(svc, path, dict({"pageSize": -1}, **extra))["data"]
        assert [d["instanceCode"] for d in data] == codes, (path, extra)


def test_apply_endpoints(svc):
    records(svc, "applies",
            {"applyCode": "A1", "applyType": 1, "domainCode": "D1", "instanceCode": "I1",
             "authUserId": "u1", "fileList": [{"fileCode": "F1"}, {"fileCode": "F2"}]},
            {"applyCode": "A2", "applyType": 2, "domainCode": "D2", "instanceCode": "I2",
             "authUserId": "u1", "fileList": [{"fileCode": "F3", "isApproved": 1}]})
    cases = [
        ({}, ["A1", "A2"]),
        ({"applyType": 2}, ["A2"]),
        ({"applyType": "1"}, ["A1"]),
        ({"instanceCode": "I2"}, ["A2"]),
        ({"applyType": 1, "instanceCode": "I2"}, []),
    ]
    for extra, codes in cases:
        data = call(svc, "/api/instanceApply/syncChanges", dict({"pageSize": -1}, **extra))["data"]
        assert [d["applyCode"] for d in data] == codes, extra
    rows = call(svc, "/api/instanceApply/listAudit", {"pageSize": -1, "applyType": 0})["data"]
    assert [(r["applyCode"], r["fileCode"]) for r in rows] == [("A1", "F1"), ("A1", "F2"),
                                                               ("A2", "F3")]
    assert "fileList" not in rows[0] and rows[2]["isApproved"] == 1
    assert rows[2]["domainCode"] == "D2" and rows[2]["applyType"] == 2
    rows = call(svc, "/api/instanceApply/listAudit",
                {"pageSize": -1, "applyType": 1, "domainCode": "D1"})["data"]
    assert [r["fileCode"] for r in rows] == ["F1", "F2"]


def test_messages_belong_to_their_recipient(svc):
    svc.control("POST", "/__control/tokens", {"token": "tok-2", "user": {"authUserId": "u2"}})
    records(svc, "messages",
            {"messageCode": "M1", "message": "hi", "isRead": 0, "createTime": "2024-01-01 00:00:00",
             "_recipient": "u1"},
            {"messageCode": "M2", "message": "all", "isRead": 1, "createTime": "2024-01-01 00:00:00",
             "messageType": 3},
            {"messageCode": "M3", "message": "x", "isRead": 0, "_recipient": "u2"})
    codes = lambda body: [m["messageCode"] for m in body["data"]]  # noqa: E731
    assert codes(call(svc, "/api/message/list")) == ["M1", "M2"]
    assert codes(call(svc, "/api/message/list", headers={"token": "tok-2"})) == ["M2", "M3"]
    assert codes(call(svc, "/api/message/list", {"pageSize": -1, "isRead": 0})) == ["M1"]
    assert codes(call(svc, "/api/message/list", {"pageSize": -1, "messageType": 3})) == ["M2"]
    assert "_recipient" not in call(svc, "/api/message/list")["data"][0]


def test_state_round_trip_and_persistence(standins, tmp_path):
    state_dir = tmp_path / "svc"
    svc = standins.start("service", state_dir=state_dir)
    seed = {"clock": {"time": NOW, "offset": 0}, "tokens": {"t": {"authUserId": "u9"}},
            "domains": [{"domainCode": "D9", "domainName": "nine", "_changed": 5}]}
    svc.control("PUT", "/__control/state", seed)
    state = svc.control("GET", "/__control/state")
    assert state["domains"] == seed["domains"] and state["instances"] == []
    svc.stop()
    again = standins.start("service", state_dir=state_dir)
    assert call(again, "/api/domain/list", headers={"token": "t"})["data"][0]["domainCode"] == "D9"


def test_seed_file(standins, tmp_path):
    seed = tmp_path / "seed.json"
    seed.write_text(json.dumps({"tokens": {"s": {}}, "domains": [{"domainCode": "D5"}]}))
    svc = standins.start("service", "--seed", str(seed))
    assert call(svc, "/api/domain/list", headers={"token": "s"})["data"] == [{"domainCode": "D5"}]


@pytest.mark.parametrize("envelope,expect", [
    ({"resultCode": 500}, {"resultCode": 500, "resultDesc": "success", "data": None}),
    ({"resultCode": 500, "resultDesc": "x"}, {"resultCode": 500, "resultDesc": "x"}),
    ({"serverTime": "123", "data": [1]}, {"resultCode": 200, "serverTime": "123", "data": [1]}),
])
def test_scripted_envelopes(svc, envelope, expect):
    svc.script(path="/api/domain/list", envelope=envelope)
    body = call(svc, "/api/domain/list")
    for k, v in expect.items():
        assert body[k] == v
    assert "serverTime" in body


def test_scripted_envelope_can_omit_members(svc):
    svc.script(path="/api/domain/list", envelope={"omit": ["serverTime", "resultCode"]})
    assert call(svc, "/api/domain/list") == {"resultDesc": "success", "data": None}


def test_code_exchange_from_seeded_login(svc):
    svc.control("PUT", "/__control/state", {
        "clock": {"time": NOW},
        "logins": {"c1": {"token": "a.eyJpZCI6InU3IiwibmFtZSI6ImJvYiJ9.s", "idToken": "i"}}})
    body = call(svc, "/api/user/login/callback",
                {"code": " c1 ", "redirectUri": "https://x/callback/", "state": "s"}, headers={})
    assert body["resultCode"] == 200
    assert body["data"] == {"token": "a.eyJpZCI6InU3IiwibmFtZSI6ImJvYiJ9.s", "idToken": "i"}
    # The token is now a session, known by its claims; the code is spent.
    state = svc.control("GET", "/__control/state")
    assert state["tokens"][body["data"]["token"]]["authUserId"] == "u7"
    again = call(svc, "/api/user/login/callback", {"code": "c1"}, headers={})
    assert again["resultCode"] == 401


def test_code_exchange_through_the_single_sign_on(standins):
    sso = standins.start("sso")
    sso.control("PUT", "/__control/state", {
        "users": [{"owner": "org", "name": "alice", "id": "u1", "displayName": "Alice"}],
        "clients": {"cid": {"secret": "sec", "redirectUris": ["https://app/callback/"]}}})
    svc = standins.start("service", "--sso-url", sso.url, "--sso-client-id", "cid",
                         "--sso-client-secret", "sec")
    r = sso.http("GET", "/login/oauth/authorize?client_id=cid&response_type=code&"
                 "redirect_uri=https%3A%2F%2Fapp%2Fcallback%2F&scope=read&state=st")
    code = r.headers["location"].split("code=")[1].split("&")[0]
    body = call(svc, "/api/user/login/callback", {"code": code}, headers={})
    assert body["resultCode"] == 200 and body["data"]["token"].count(".") == 2
    synced = call(svc, "/api/domain/list", headers={"token": body["data"]["token"]})
    assert synced["resultCode"] == 200


def test_extension_modules_add_endpoints(standins, tmp_path):
    ext = tmp_path / "ext.py"
    ext.write_text(
        "from service_standin import ServiceStandin, ResultError\n"
        "@ServiceStandin.endpoint('/api/domain/create')\n"
        "async def create(self, payload, session):\n"
        "    if not payload.get('domainName'):\n"
        "        raise ResultError(500, 'domainName is required')\n"
        "    self.upsert('domains', [{'domainCode': 'D-new', 'domainName': payload['domainName'],\n"
        "                             'authUserId': session['authUserId']}], None)\n"
        "    return {'domainCode': 'D-new'}\n")
    svc = standins.start("service", "--extension", str(ext))
    svc.control("POST", "/__control/tokens", {"token": "t", "user": {"authUserId": "u1"}})
    failed = call(svc, "/api/domain/create", {}, headers={"token": "t"})
    assert (failed["resultCode"], failed["resultDesc"]) == (500, "domainName is required")
    made = call(svc, "/api/domain/create", {"domainName": "new"}, headers={"token": "t"})
    assert made["data"] == {"domainCode": "D-new"}
    synced = call(svc, "/api/domain/syncChanges", headers={"token": "t"})["data"]
    assert synced == [{"domainCode": "D-new", "domainName": "new", "authUserId": "u1"}]
