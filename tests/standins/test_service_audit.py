"""The service stand-in's audit decisions: the instance's decision and key as the next detail
shows them, and a file's decision as the next audit list shows it."""

import pytest


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {"tokens": {"t-a": {"authUserId": "u-owner"}}})
    svc.control("POST", "/__control/records", {"collection": "instances", "upsert": [
        {"instanceCode": "I1", "domainCode": "D1", "status": 0}]})
    svc.control("POST", "/__control/records", {"collection": "applies", "upsert": [
        {"applyCode": "A1", "applyType": 1, "domainCode": "D1", "instanceCode": "I1",
         "fileList": [{"fileCode": "F1", "rejectReason": "old"}, {"fileCode": "F2"}]}]})
    return svc


def call(svc, path, payload):
    status, envelope = svc.post_json(path, payload, {"token": "t-a"})
    assert status == 200
    return envelope


def test_instance_decision_and_key_show_in_the_detail(svc):
    assert call(svc, "/api/instance/approve", {"instanceCode": "I1", "isApproved": 1,
                                               "encryptedDomainPriKey": "K"})["resultCode"] == 200
    detail = call(svc, "/api/instance/detail", {"instanceCode": "I1"})["data"]
    assert (detail["status"], detail["encryptedDomainPriKey"]) == (1, "K")
    assert call(svc, "/api/instance/approve", {"instanceCode": "I1", "isApproved": 2})["resultCode"] == 200
    detail = call(svc, "/api/instance/detail", {"instanceCode": "I1"})["data"]
    assert detail["status"] == 2 and "encryptedDomainPriKey" not in detail


def test_file_decision_shows_in_the_audit_list(svc):
    assert call(svc, "/api/instanceApply/approve", {"applyCode": "A1", "fileCode": "F1",
                                                    "isApproved": 1, "approveSign": "S"})["resultCode"] == 200
    rows = call(svc, "/api/instanceApply/listAudit", {"pageSize": -1, "applyType": 1})["data"]
    files = {r["fileCode"]: r for r in rows}
    assert files["F1"]["isApproved"] == 1 and files["F1"]["approveSign"] == "S"
    assert "rejectReason" not in files["F1"] and "isApproved" not in files["F2"]


@pytest.mark.parametrize("path, payload, code", [
    ("/api/instance/approve", {"instanceCode": "I9", "isApproved": 1}, 404),
    ("/api/instance/approve", {"instanceCode": "I1", "isApproved": 3}, 400),
    ("/api/instanceApply/approve", {"applyCode": "A1", "fileCode": "F9", "isApproved": 2}, 404),
    ("/api/instanceApply/approve", {"applyCode": "A9", "fileCode": "F1", "isApproved": 2}, 404),
    ("/api/instanceApply/approve", {"applyCode": "A1", "fileCode": 1, "isApproved": 2}, 400)])
def test_refusals(svc, path, payload, code):
    assert call(svc, path, payload)["resultCode"] == code
