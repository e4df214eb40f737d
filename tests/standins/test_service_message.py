"""The service stand-in's message operations: read, delete and read-all as seen by the next list,
limited to the caller's messages."""

import pytest

NOW = 1_700_000_000


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state",
                {"clock": {"time": NOW},
                 "tokens": {"tok-1": {"authUserId": "u1"}, "tok-2": {"authUserId": "u2"}}})
    svc.control("POST", "/__control/records", {"collection": "messages", "upsert": [
        {"messageCode": "M1", "message": "a", "isRead": 0, "_recipient": "u1"},
        {"messageCode": "M2", "message": "b", "isRead": 0},
        {"messageCode": "M3", "message": "c", "isRead": 0, "_recipient": "u2"}]})
    return svc


def call(svc, path, payload, token="tok-1"):
    status, body = svc.post_json(path, payload, {"token": token})
    assert status == 200
    return body


def listed(svc, token="tok-1"):
    return {m["messageCode"]: m.get("isRead", m.get("isDeleted"))
            for m in call(svc, "/api/message/list", {"pageSize": -1}, token)["data"]}


def test_read_and_delete_change_the_next_list(svc):
    assert call(svc, "/api/message/update", {"messageCode": " M1 ", "isRead": 1})["resultCode"] == 200
    assert listed(svc) == {"M1": 1, "M2": 0}
    assert call(svc, "/api/message/update", {"messageCode": "M2", "isDeleted": 1})["resultCode"] == 200
    assert listed(svc) == {"M1": 1, "M2": 1}  # M2 as {"isDeleted": 1}
    assert [m for m in call(svc, "/api/message/list", {"pageSize": -1})["data"]
            if m["messageCode"] == "M2"] == [{"messageCode": "M2", "isDeleted": 1}]


@pytest.mark.parametrize("payload, code", [
    ({"messageCode": "M3", "isRead": 1}, 200),   # another user's message: unchanged
    ({"messageCode": "M9", "isDeleted": 1}, 200),
    ({"messageCode": "M1"}, 400),
    ({"messageCode": 5, "isRead": 1}, 400)])
def test_update_of_no_message_of_the_caller_changes_nothing(svc, payload, code):
    assert call(svc, "/api/message/update", payload)["resultCode"] == code
    assert listed(svc) == {"M1": 0, "M2": 0}
    assert listed(svc, "tok-2")["M3"] == 0


def test_read_all_reads_only_the_callers_messages(svc):
    assert call(svc, "/api/message/readAll", {})["resultCode"] == 200
    assert listed(svc) == {"M1": 1, "M2": 1}
    assert listed(svc, "tok-2")["M3"] == 0
