"""The service stand-in's instance applies: a filed apply as the syncs and the apply's file rows
see it, and the withdrawal of a whitelisted file."""

import json

import pytest

TOKEN = {"token": "tok-w"}
NOW = 1_700_000_000


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {
        "clock": {"time": NOW}, "tokens": {"tok-w": {"authUserId": "u-user"}},
        "instances": [{"instanceCode": "I1", "domainCode": "D1", "status": 3}]})
    return svc


def call(svc, path, payload):
    status, body = svc.post_json(path, payload, TOKEN)
    assert status == 200
    return body


def create(svc, **members):
    payload = {"applyType": 1, "applyReason": "why", "instanceCode": " I1 ",
               "instanceApplyFileList": [
                   {"fileName": "tool", "fileHash": "h1", "fileSize": 10, "isMaster": 1},
                   {"fileName": "lib.so", "fileHash": "h2", "fileSize": "5", "isMaster": 0}]}
    payload.update(members)
    return call(svc, "/api/instanceApply/create", payload)


def stored_apply(svc, code):
    state = svc.control("GET", "/__control/state")
    return next((a for a in state["applies"] if a["applyCode"] == code), None)


def test_a_filed_apply_is_stored_with_its_codes_and_time(svc):
    body = create(svc, expireDate=1_700_000_600_000)
    assert body["resultCode"] == 200
    data = body["data"]
    assert data["applyCode"].startswith("AP")
    assert data["applyTime"] == "2023-11-14 22:13:20"
    codes = [f["fileCode"] for f in data["fileList"]]
    assert len(set(codes)) == 2 and all(c.startswith("FC") for c in codes)
    apply = stored_apply(svc, data["applyCode"])
    assert (apply["instanceCode"], apply["domainCode"], apply["authUserId"]) == ("I1", "D1", "u-user")
    assert (apply["applyType"], apply["applyReason"], apply["expireDate"]) == (1, "why", 1_700_000_600_000)
    assert [(f["fileCode"], f["fileHash"], f["fileSize"], f.get("isMaster")) for f in apply["fileList"]] == [
        (codes[0], "h1", 10, 1), (codes[1], "h2", 5, 0)]
    rows = call(svc, "/api/instanceApply/files", {"applyCode": data["applyCode"]})["data"]
    assert [r["fileCode"] for r in rows] == codes
    changes = call(svc, "/api/instanceApply/syncChanges", {"applyType": 1})["data"]
    assert data["applyCode"] in [a["applyCode"] for a in changes]


def test_an_export_has_no_expiry_and_no_master_flag(svc):
    data = create(svc, applyType=2, applyReason="none",
                  instanceApplyFileList=[{"fileName": "a.txt", "fileHash": "h", "fileSize": 1}])["data"]
    apply = stored_apply(svc, data["applyCode"])
    assert "expireDate" not in apply and "isMaster" not in apply["fileList"][0]


@pytest.mark.parametrize("members", [
    {"applyType": 3}, {"applyType": "x"}, {"applyReason": 1}, {"instanceCode": None},
    {"instanceApplyFileList": []}, {"instanceApplyFileList": [{"fileName": "a"}]},
    {"instanceApplyFileList": ["a"]}, {"expireDate": "soon"}])
def test_bad_applies_are_refused(svc, members):
    assert create(svc, **members)["resultCode"] == 400


def test_withdrawal_takes_the_file_out_and_the_last_one_the_apply(svc):
    data = create(svc)["data"]
    first, second = (f["fileCode"] for f in data["fileList"])
    remove = "/api/instanceApply/removeWhitelist"
    assert call(svc, remove, {"applyCode": data["applyCode"], "fileCode": f" {first} "})["resultCode"] == 200
    assert [f["fileCode"] for f in stored_apply(svc, data["applyCode"])["fileList"]] == [second]
    assert call(svc, remove, {"applyCode": data["applyCode"], "fileCode": first})["resultCode"] == 404
    assert call(svc, remove, {"applyCode": data["applyCode"], "fileCode": second})["resultCode"] == 200
    assert stored_apply(svc, data["applyCode"]).get("_deleted") is True
    assert call(svc, remove, {"applyCode": data["applyCode"], "fileCode": second})["resultCode"] == 404
    assert call(svc, remove, {"applyCode": "AP-none", "fileCode": 5})["resultCode"] == 400


def decide(svc, apply_code, file_code, approved=1):
    assert call(svc, "/api/instanceApply/approve", {
        "applyCode": apply_code, "fileCode": file_code, "isApproved": approved})["resultCode"] == 200


@pytest.mark.parametrize("apply_type, event, expire", [
    (1, "MSG_ADD_PROCESS_WHITELIST_RESULT", 1_700_000_600_000),
    (2, "MSG_EXPORT_FILE_RESULT", None)])
def test_the_applicant_hears_of_an_apply_once_every_file_is_decided(svc, apply_type, event,
                                                                    expire):
    members = {"applyType": apply_type}
    if expire is not None:
        members["expireDate"] = expire
    body = create(svc, **members)["data"]
    code = body["applyCode"]
    first, second = (f["fileCode"] for f in body["fileList"])
    decide(svc, code, first)
    assert call(svc, "/api/message/list", {})["data"] == []  # one file still undecided
    decide(svc, code, second, approved=2)
    [message] = call(svc, "/api/message/list", {})["data"]
    assert (message["isRead"], message["createTime"]) == (0, "2023-11-14 22:13:20")
    assert json.loads(message["extInfo"]) == {
        "event": event, "applyCode": code, "domainCode": "D1", "instanceCode": "I1"}
    # Another user is not told.
    svc.control("POST", "/__control/tokens", {"token": "tok-o", "user": {"authUserId": "u-o"}})
    status, other = svc.post_json("/api/message/list", {}, {"token": "tok-o"})
    assert status == 200 and other["data"] == []
    # The decided rows carry a whitelist apply's expiry; an export's have none.
    rows = call(svc, "/api/instanceApply/files", {"applyCode": code})["data"]
    assert [(r["fileCode"], r["isApproved"], r.get("expireTime")) for r in rows] == [
        (first, 1, expire), (second, 2, expire)]
