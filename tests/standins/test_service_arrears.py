"""The service stand-in's billing overview endpoint: its token check and its data variants."""

import json

import pytest

PATH = "/api/user/arrears/overview"
JSON = {"Content-Type": "application/json"}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("DELETE", "/__control/arrears")
    svc.control("PUT", "/__control/state", {"tokens": {
        "tok-a": {"authUserId": "ua", "userName": "alice"},
        "tok-b": {"authUserId": "ub", "userName": "bob"}}})
    return svc


def overview(svc, token, body=b""):
    headers = dict(JSON)
    if token is not None:
        headers["token"] = token
    reply = svc.http("POST", PATH, body, headers)
    assert reply.status == 200
    return reply.json()


@pytest.mark.parametrize("token", [None, "", "unknown"])
def test_an_unknown_or_missing_token_is_refused(svc, token):
    envelope = overview(svc, token)
    assert envelope["resultCode"] == 401
    assert envelope["resultDesc"] == "token invalid"
    assert envelope["data"] is None


@pytest.mark.parametrize("body", [b"", b" \n", b"{}"])
def test_a_known_token_gets_the_default_overview_for_an_empty_body(svc, body):
    envelope = overview(svc, "tok-a", body)
    assert envelope["resultCode"] == 200
    assert envelope["data"] == {"isArrears": False, "isPaused": False, "balance": 0}


def test_a_body_that_is_not_an_object_is_still_refused(svc):
    assert overview(svc, "tok-a", b"[1]")["resultCode"] == 400


def test_each_user_gets_the_record_set_for_it(svc):
    paused = {"isArrears": True, "isPaused": True, "balance": "12.50", "note": "kept"}
    svc.control("PUT", "/__control/arrears", {"authUserId": "ua", "overview": paused})
    svc.control("PUT", "/__control/arrears", {"overview": None})
    assert overview(svc, "tok-a")["data"] == paused
    assert overview(svc, "tok-b")["data"] is None
    assert svc.control("GET", "/__control/arrears") == {"default": None, "users": {"ua": paused}}

    svc.control("PUT", "/__control/arrears", {"authUserId": "ua", "remove": True})
    assert overview(svc, "tok-a")["data"] is None


def test_the_request_log_keeps_the_headers(svc):
    overview(svc, "tok-b")
    (entry,) = svc.requests(PATH)
    assert entry["headers"]["token"] == "tok-b"
    assert entry["headers"]["content-type"] == "application/json"
    assert entry["body"] == ""


@pytest.mark.parametrize("body", [[], {"authUserId": 3, "overview": {}}, {"authUserId": "ua"}])
def test_control_refuses_a_malformed_body(svc, body):
    reply = svc.http("PUT", "/__control/arrears", json.dumps(body), JSON)
    assert reply.status == 400
