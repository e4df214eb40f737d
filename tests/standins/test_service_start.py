"""The service stand-in's instance start: the run request marks the instance running for the next
sync, and the detail shows the forwarded key as seeded."""

import pytest


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {"tokens": {"t-u": {"authUserId": "u-user"}}})
    svc.control("POST", "/__control/records", {"collection": "instances", "upsert": [
        {"instanceCode": "I1", "domainCode": "D1", "status": 1, "encryptedDomainPriKey": "K1"},
        {"instanceCode": "I2", "domainCode": "D1", "status": 1}]})
    return svc


def call(svc, path, payload):
    status, envelope = svc.post_json(path, payload, {"token": "t-u"})
    assert status == 200
    return envelope


def test_run_marks_the_instance_running_for_the_next_sync(svc):
    since = call(svc, "/api/instance/syncChanges", {})["serverTime"]
    svc.control("POST", "/__control/clock", {"offset": 5})
    reply = call(svc, "/api/instance/run", {"instanceCode": " I1 "})
    assert (reply["resultCode"], reply["data"]) == (200, None)
    changes = call(svc, "/api/instance/syncChanges", {"lastSyncTime": since + 1})["data"]
    assert [(c["instanceCode"], c["status"]) for c in changes] == [("I1", 3)]


def test_detail_shows_the_seeded_key_or_none(svc):
    assert call(svc, "/api/instance/detail", {"instanceCode": "I1"})["data"]["encryptedDomainPriKey"] == "K1"
    assert "encryptedDomainPriKey" not in call(svc, "/api/instance/detail", {"instanceCode": "I2"})["data"]


@pytest.mark.parametrize("payload, code", [
    ({"instanceCode": "I9"}, 404),
    ({"instanceCode": 7}, 400),
    ({}, 400)])
def test_refusals(svc, payload, code):
    assert call(svc, "/api/instance/run", payload)["resultCode"] == code


def test_a_created_instance_syncs_its_decision_and_its_run_as_its_instance_status(svc):
    # The sync reads "instanceStatus" of an instance made by the create request: the decision and
    # the run must move it, or a later sync would put a started instance back to "awaiting
    # review".
    created = call(svc, "/api/instance/create", {"domainCode": "D1", "instanceName": "box",
                                                 "volumnId": "v", "volumnSize": 1})["data"]
    code = created["instanceCode"]
    seen = []
    for path, payload in (("/api/instance/approve", {"isApproved": 1}),
                          ("/api/instance/run", {})):
        since = call(svc, "/api/instance/syncChanges", {})["serverTime"]
        svc.control("POST", "/__control/clock", {"offset": len(seen) * 5 + 5})
        assert call(svc, path, {"instanceCode": code, **payload})["resultCode"] == 200
        changes = call(svc, "/api/instance/syncChanges", {"lastSyncTime": since + 1})["data"]
        seen += [(c["status"], c["instanceStatus"]) for c in changes if c["instanceCode"] == code]
    assert seen == [(1, 1), (3, 3)]
