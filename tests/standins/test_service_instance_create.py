"""The service stand-in's instance creation: the reply's members, the file codes in the order
sent, the instance as the next sync sends it, and refusals of members of the wrong type."""

import pytest

TOKEN = {"token": "t-instance"}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {
        "clock": {"time": 1714550400, "offset": 0},
        "tokens": {"t-instance": {"authUserId": "u-owner"}}})
    return svc


def call(svc, payload):
    status, envelope = svc.post_json("/api/instance/create", payload, TOKEN)
    assert status == 200
    return envelope


BASE = {"domainCode": " D1 ", "instanceName": " box ", "volumnId": " pre-1 ",
        "volumnSize": 4096.0}


def test_create_answers_the_instance_and_the_next_sync_sends_it(svc):
    files = [{"fileName": "app", "fileHash": "aa", "fileSize": 10.0, "isMaster": 1},
             {"fileName": "lib.so", "fileHash": "bb", "fileSize": 20.0}]
    envelope = call(svc, {**BASE, "totalRunTime": 3600, "expireDate": 1714550400123,
                          "instanceApplyFileList": files})
    assert envelope["resultCode"] == 200, envelope
    data = envelope["data"]
    code = data["instanceCode"]
    assert code.startswith("I") and len(code) == 13
    assert (data["instanceName"], data["instanceStatus"], data["volumnSize"],
            data["createTime"]) == ("box", 0, 4096, "2024-05-01 08:00:00")
    assert [f["fileName"] for f in data["fileList"]] == ["app", "lib.so"]
    assert len({f["fileCode"] for f in data["fileList"]}) == 2
    assert all(f["fileCode"].startswith("F") for f in data["fileList"])

    status, synced = svc.post_json("/api/instance/syncChanges", {}, TOKEN)
    [instance] = [i for i in synced["data"] if i["instanceCode"] == code]
    assert instance == {"instanceCode": code, "domainCode": "D1", "instanceName": "box",
                        "instanceStatus": 0, "volumnSize": 4096,
                        "createTime": "2024-05-01 08:00:00", "authUserId": "u-owner",
                        "expireTime": 1714550400123}


def test_create_without_files_answers_an_empty_file_list(svc):
    envelope = call(svc, BASE)
    assert envelope["resultCode"] == 200, envelope
    assert envelope["data"]["fileList"] == []


@pytest.mark.parametrize("change", [
    {"volumnSize": "4096"}, {"volumnId": 5}, {"domainCode": "  "}, {"instanceName": None},
    {"totalRunTime": "3600"}, {"totalRunTime": 1.5}, {"expireDate": True},
    {"instanceApplyFileList": {}}, {"instanceApplyFileList": [{"fileName": "a", "fileHash": "b"}]},
    {"instanceApplyFileList": [{"fileName": "a", "fileHash": "b", "fileSize": 1, "isMaster": "1"}]},
])
def test_create_refuses_members_of_the_wrong_type(svc, change):
    assert call(svc, {**BASE, **change})["resultCode"] == 400


def test_create_needs_a_session(svc):
    status, envelope = svc.post_json("/api/instance/create", BASE, {"token": "nobody"})
    assert (status, envelope["resultCode"]) == (200, 401)
