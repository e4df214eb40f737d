"""Per-user visibility of the service stand-in: off by default, per record or per collection,
domain members following the visible-user update, applies for the domain's creator and the
applicant."""

import pytest

NOW = 1_700_000_000
USERS = {"t-owner": {"authUserId": "u-owner"}, "t-user": {"authUserId": "u-user"},
         "t-other": {"authUserId": "u-other"}}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("PUT", "/__control/state", {"clock": {"time": NOW}, "tokens": USERS})
    return svc


def call(svc, path, token, payload=None):
    status, body = svc.post_json(path, {"pageSize": -1} if payload is None else payload,
                                 {"token": token})
    assert status == 200 and body["resultCode"] == 200, body
    return body["data"]


def codes(data, key):
    return [r[key] for r in data]


def seen_by(svc, path, key):
    return {token: codes(call(svc, path, token), key) for token in USERS}


def seed(svc, collection, *objs):
    svc.control("POST", "/__control/records", {"collection": collection, "upsert": list(objs)})


def test_without_a_rule_every_user_sees_every_record(svc):
    seed(svc, "domains", {"domainCode": "D1", "authUserId": "u-owner"})
    seed(svc, "applies", {"applyCode": "A1", "domainCode": "D1", "authUserId": "u-user"})
    assert seen_by(svc, "/api/domain/syncChanges", "domainCode") == {
        t: ["D1"] for t in USERS}
    assert seen_by(svc, "/api/instanceApply/syncChanges", "applyCode") == {
        t: ["A1"] for t in USERS}


def test_a_record_list_limits_that_record_and_stays_on_the_server(svc):
    seed(svc, "domains", {"domainCode": "D1", "_visibleTo": ["u-user"]},
         {"domainCode": "D2"})
    assert seen_by(svc, "/api/domain/syncChanges", "domainCode") == {
        "t-owner": ["D2"], "t-user": ["D1", "D2"], "t-other": ["D2"]}
    assert seen_by(svc, "/api/domain/list", "domainCode") == {
        "t-owner": ["D2"], "t-user": ["D1", "D2"], "t-other": ["D2"]}
    assert all("_visibleTo" not in r for r in call(svc, "/api/domain/list", "t-user"))


def test_domain_members_follow_the_visible_user_update_and_deletions_go_to_everyone(svc):
    svc.control("POST", "/__control/visibility", {"domains": "members"})
    status, created = svc.post_json(
        "/api/domain/create",
        {"domainName": "d", "domainPubKey": "pk", "domainPriKey": "sk", "payType": 1},
        {"token": "t-owner"})
    assert status == 200 and created["resultCode"] == 200
    code = created["data"]["domainCode"]
    assert seen_by(svc, "/api/domain/syncChanges", "domainCode") == {
        "t-owner": [code], "t-user": [], "t-other": []}

    update = {"domainCode": code,
              "visibleNames": [{"authUserId": "u-user", "authUserName": "user"}]}
    assert call(svc, "/api/domain/update", "t-owner", update) is None
    assert seen_by(svc, "/api/domain/syncChanges", "domainCode") == {
        "t-owner": [code], "t-user": [code], "t-other": []}

    call(svc, "/api/domain/delete", "t-owner", {"domainCode": code})
    deleted = [{"domainCode": code, "isDeleted": 1}]
    assert {t: call(svc, "/api/domain/syncChanges", t) for t in USERS} == {
        t: deleted for t in USERS}


def test_applies_go_to_the_domain_creator_and_the_applicant(svc):
    svc.control("POST", "/__control/visibility", {"domains": "members", "applies": "members"})
    seed(svc, "domains", {"domainCode": "D1", "authUserId": "u-owner"})
    seed(svc, "applies",
         {"applyCode": "A1", "domainCode": "D1", "authUserId": "u-user", "applyType": 2,
          "fileList": [{"fileCode": "F1"}]},
         {"applyCode": "A2", "domainCode": "D-gone", "authUserId": "u-user", "applyType": 2,
          "fileList": [{"fileCode": "F2"}]})
    assert seen_by(svc, "/api/instanceApply/syncChanges", "applyCode") == {
        "t-owner": ["A1"], "t-user": ["A1", "A2"], "t-other": []}
    assert seen_by(svc, "/api/instanceApply/listAudit", "fileCode") == {
        "t-owner": ["F1"], "t-user": ["F1", "F2"], "t-other": []}
    # A record's own list wins over the collection's rule.
    seed(svc, "applies", {"applyCode": "A3", "domainCode": "D1", "authUserId": "u-user",
                          "_visibleTo": ["u-other"]})
    assert codes(call(svc, "/api/instanceApply/syncChanges", "t-other"), "applyCode") == ["A3"]


def test_the_rule_is_kept_in_the_state_and_can_be_switched_off(svc):
    svc.control("POST", "/__control/visibility", {"domains": "members"})
    assert svc.control("GET", "/__control/state")["visibility"] == {"domains": "members"}
    seed(svc, "domains", {"domainCode": "D1", "authUserId": "u-owner"})
    assert codes(call(svc, "/api/domain/list", "t-other"), "domainCode") == []
    svc.control("POST", "/__control/visibility", {"domains": None})
    assert codes(call(svc, "/api/domain/list", "t-other"), "domainCode") == ["D1"]


@pytest.mark.parametrize("body", [{"nothing": "members"}, {"domains": "everyone"}, ["domains"]])
def test_bad_rules_are_refused(svc, body):
    r = svc.http("POST", "/__control/visibility", body)
    assert r.status == 400


def create_instance(svc, token, domain_code):
    status, created = svc.post_json(
        "/api/instance/create",
        {"domainCode": domain_code, "instanceName": "box", "volumnId": "v", "volumnSize": 1},
        {"token": token})
    assert status == 200 and created["resultCode"] == 200, created
    return created["data"]["instanceCode"]


def test_a_created_instance_goes_to_the_domain_creator_and_its_own_creator(svc):
    svc.control("POST", "/__control/visibility", {"domains": "members", "instances": "members"})
    seed(svc, "domains", {"domainCode": "D1", "authUserId": "u-owner",
                          "visibleUsers": [{"authUserId": "u-user"}, {"authUserId": "u-other"}]})
    code = create_instance(svc, "t-user", "D1")
    orphan = create_instance(svc, "t-user", "D-gone")
    # A member of the domain who neither owns it nor created the instance sees nothing.
    assert seen_by(svc, "/api/instance/syncChanges", "instanceCode") == {
        "t-owner": [code], "t-user": [code, orphan], "t-other": []}
    assert seen_by(svc, "/api/instance/list", "instanceCode") == {
        "t-owner": [code], "t-user": [code, orphan], "t-other": []}
    # The owner gets the instance as created: its creator as "authUserId", no "extra", nothing
    # the server keeps to itself.
    [sent] = call(svc, "/api/instance/syncChanges", "t-owner")
    assert sent["authUserId"] == "u-user"
    assert sent["domainCode"] == "D1" and sent["instanceStatus"] == 0
    assert "extra" not in sent
    assert not [k for k in sent if k.startswith("_")]
    # A deletion still reaches everyone.
    svc.control("POST", "/__control/records", {"collection": "instances", "delete": [code]})
    assert call(svc, "/api/instance/syncChanges", "t-other") == [
        {"instanceCode": code, "isDeleted": 1}]
