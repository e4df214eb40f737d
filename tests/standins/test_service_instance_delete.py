"""The service stand-in's instance deletion: the instance leaves the sync and the lists, a second
deletion is accepted, an unknown code is refused, and a held deletion has taken effect before it
answers."""

import threading

import pytest

TOKEN = {"token": "t-instance-delete"}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {
        "tokens": {"t-instance-delete": {"authUserId": "u-owner"}},
        "instances": [{"instanceCode": "I-keep", "domainCode": "D1", "status": 3},
                      {"instanceCode": "I-gone", "domainCode": "D1", "status": 3}]})
    return svc


def call(svc, path, payload):
    status, envelope = svc.post_json(path, payload, TOKEN)
    assert status == 200
    return envelope


def synced(svc):
    return {r["instanceCode"]: r for r in call(svc, "/api/instance/syncChanges", {})["data"]}


def test_deleted_instance_leaves_the_sync_and_the_list(svc):
    envelope = call(svc, "/api/instance/delete", {"instanceCode": " I-gone "})
    assert (envelope["resultCode"], envelope["data"]) == (200, None)
    changes = synced(svc)
    assert changes["I-gone"] == {"instanceCode": "I-gone", "isDeleted": 1}
    assert changes["I-keep"]["status"] == 3
    listed = call(svc, "/api/instance/list", {})["data"]
    assert [r["instanceCode"] for r in listed] == ["I-keep"]
    # A second deletion crossing the first is accepted and changes nothing.
    assert call(svc, "/api/instance/delete", {"instanceCode": "I-gone"})["resultCode"] == 200
    assert synced(svc)["I-gone"] == {"instanceCode": "I-gone", "isDeleted": 1}


@pytest.mark.parametrize("payload,code", [({"instanceCode": "I-none"}, 404),
                                          ({"instanceCode": 7}, 400), ({}, 400)])
def test_refusals(svc, payload, code):
    assert call(svc, "/api/instance/delete", payload)["resultCode"] == code
    assert "isDeleted" not in synced(svc)["I-keep"]


def test_held_deletion_has_taken_effect_before_it_answers(svc):
    svc.control("POST", "/__control/instanceDelete/hold", {"seconds": 20})
    answer = {}
    worker = threading.Thread(target=lambda: answer.update(
        envelope=call(svc, "/api/instance/delete", {"instanceCode": "I-gone"})))
    worker.start()
    held = []
    for _ in range(200):
        held = [e for e in svc.requests() if e.get("kind") == "instance-delete-held"]
        if held:
            break
        threading.Event().wait(0.05)
    assert held and held[0]["instanceCode"] == "I-gone" and not answer
    assert synced(svc)["I-gone"] == {"instanceCode": "I-gone", "isDeleted": 1}
    svc.control("POST", "/__control/instanceDelete/release", {})
    worker.join(10)
    assert answer["envelope"]["resultCode"] == 200
