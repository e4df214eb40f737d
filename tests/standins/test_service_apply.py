"""The service stand-in's file rows of one apply, with their server time in milliseconds."""

import pytest

TOKEN = {"token": "tok-1"}
NOW = 1_700_000_000
PATH = "/api/instanceApply/files"
FILES = [
    {"fileCode": "F1", "isMaster": 1, "isApproved": 1, "expireTime": 1_700_000_060_000},
    {"fileCode": "F2", "isApproved": 2, "expireTime": None},
    {"fileCode": "F3", "isApproved": 0, "expireTime": "soon"},
    {"fileCode": "F4", "isApproved": 1},
]


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("DELETE", "/__control/applyFiles")
    svc.control("PUT", "/__control/state", {
        "clock": {"time": NOW}, "tokens": {"tok-1": {"authUserId": "u1"}},
        "applies": [{"applyCode": "A1", "applyType": 2, "isApproved": 1, "fileList": FILES},
                    {"applyCode": "GONE", "_deleted": True}]})
    return svc


def call(svc, payload, headers=TOKEN):
    status, body = svc.post_json(PATH, payload, headers)
    assert status == 200
    return body


def test_the_apply_rows_and_the_server_time_in_milliseconds(svc):
    body = call(svc, {"applyCode": " A1 ", "pageNo": 1, "pageSize": -1})
    assert body["resultCode"] == 200
    assert body["serverTime"] == NOW * 1000
    assert body["data"] == FILES  # no apply-level decision


@pytest.mark.parametrize("code", ["NONE", "GONE"])
def test_an_unknown_or_deleted_apply_has_no_rows(svc, code):
    assert call(svc, {"applyCode": code})["data"] == []


@pytest.mark.parametrize("payload", [{}, {"applyCode": " "}, {"applyCode": 7},
                                     {"applyCode": "A1", "pageNo": "x"}])
def test_bad_payloads(svc, payload):
    assert call(svc, payload)["resultCode"] == 400


def test_token_is_checked(svc):
    assert call(svc, {"applyCode": "A1"}, headers={"token": "other"})["resultCode"] == 401


@pytest.mark.parametrize("value", [0, -5, "12", "garbage", None, 1.5])
def test_server_time_as_set(svc, value):
    svc.control("POST", "/__control/applyFiles", {"serverTime": value})
    assert call(svc, {"applyCode": "A1"})["serverTime"] == value


def test_server_time_left_out(svc):
    svc.control("POST", "/__control/applyFiles", {"omit": True})
    assert "serverTime" not in call(svc, {"applyCode": "A1"})
