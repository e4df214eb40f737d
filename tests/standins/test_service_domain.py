"""The service stand-in's domain endpoints: creation, the state changes as seen by the next sync,
refusals, and a creation whose reply is held back after the domain is stored."""

import threading

import pytest

TOKEN = {"token": "t-domain"}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {"tokens": {"t-domain": {"authUserId": "u-owner"}}})
    return svc


def call(svc, path, payload):
    status, envelope = svc.post_json(path, payload, TOKEN)
    assert status == 200
    return envelope


def synced(svc, code):
    domains = call(svc, "/api/domain/syncChanges", {})["data"]
    return [d for d in domains if d["domainCode"] == code]


def create(svc, **extra):
    payload = {"domainName": "d1", "domainPubKey": "pk-" + str(len(svc.requests())),
               "domainPriKey": "vault:v1:x", "remarks": "", "payType": 1, **extra}
    envelope = call(svc, "/api/domain/create", payload)
    assert envelope["resultCode"] == 200, envelope
    return envelope["data"]["domainCode"]


def test_create_then_each_change_shows_in_the_next_sync(svc):
    code = create(svc, visibleNames=[{"authUserId": "u2", "authUserName": "bob"}])
    [domain] = synced(svc, code)
    assert (domain["domainStatus"], domain["isArchived"], domain["authUserId"]) == (1, 0, "u-owner")
    assert domain["visibleUsers"] == [{"authUserId": "u2", "authUserName": "bob",
                                       "userDisplayName": "bob"}]
    steps = [("/api/domain/archive", {}, "isArchived", 1),
             ("/api/domain/unarchive", {}, "isArchived", 0),
             ("/api/domain/update/remarks", {"remarks": "new"}, "remarks", "new"),
             ("/api/domain/disable", {}, "domainStatus", 0)]
    for path, extra, member, value in steps:
        assert call(svc, path, {"domainCode": code, **extra})["resultCode"] == 200
        assert synced(svc, code)[0][member] == value, path
    assert call(svc, "/api/domain/delete", {"domainCode": code})["resultCode"] == 200
    assert synced(svc, code) == [{"domainCode": code, "isDeleted": 1}]
    assert call(svc, "/api/domain/archive", {"domainCode": code})["resultCode"] == 404


@pytest.mark.parametrize("payload", [{"payType": "x"}, {"domainName": 5},
                                     {"visibleNames": [{"authUserId": "u2"}]}])
def test_create_refuses_members_of_the_wrong_type(svc, payload):
    base = {"domainName": "d", "domainPubKey": "pk-bad", "domainPriKey": "c", "remarks": "",
            "payType": 0}
    assert call(svc, "/api/domain/create", {**base, **payload})["resultCode"] == 400


def test_held_creation_is_stored_before_it_answers(svc):
    svc.control("POST", "/__control/domain/hold", {"seconds": 20})
    answer = {}
    worker = threading.Thread(target=lambda: answer.update(code=create(svc)))
    worker.start()
    for _ in range(200):
        held = [e for e in svc.requests() if e.get("kind") == "domain-create-held"]
        if held:
            break
        threading.Event().wait(0.05)
    assert held and not answer
    code = held[0]["domainCode"]
    assert len(synced(svc, code)) == 1
    svc.control("POST", "/__control/domain/release", {})
    worker.join(10)
    assert answer == {"code": code}


def test_update_replaces_the_visible_users_seen_by_the_next_sync(svc):
    code = create(svc, visibleNames=[{"authUserId": "u2", "authUserName": "bob"}])
    names = [{"authUserId": "u3", "authUserName": "carol"}]
    assert call(svc, "/api/domain/update",
                {"domainCode": code, "visibleNames": names})["resultCode"] == 200
    assert synced(svc, code)[0]["visibleUsers"] == [
        {"authUserId": "u3", "authUserName": "carol", "userDisplayName": "carol"}]
    assert call(svc, "/api/domain/update",
                {"domainCode": code, "visibleNames": []})["resultCode"] == 200
    assert synced(svc, code)[0]["visibleUsers"] == []
    assert call(svc, "/api/domain/update",
                {"domainCode": "D-none", "visibleNames": []})["resultCode"] == 404
    assert call(svc, "/api/domain/update", {"domainCode": code})["resultCode"] == 400
