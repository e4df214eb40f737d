"""The crash-report collector: authorisation, envelope reading, the second reader's verdict."""

import json

import pytest

import collector_standin as collector

KEY = collector.DEFAULT_KEY
PATH = "/api/19/envelope/"
AUTH = {"X-Sentry-Auth": f"Sentry sentry_version=7, sentry_key={KEY}, sentry_client=t/1",
        "Content-Type": "application/x-sentry-envelope"}


def item(type_, payload, **headers):
    data = payload if isinstance(payload, bytes) else json.dumps(payload).encode("utf-8")
    head = dict({"type": type_, "length": len(data)}, **headers)
    return json.dumps(head).encode("utf-8") + b"\n" + data + b"\n"


def envelope(*items, event_id="a" * 32):
    return json.dumps({"event_id": event_id, "dsn": "x"}).encode("utf-8") + b"\n" + b"".join(items)


@pytest.fixture
def svc(module_standins):
    return module_standins.shared("collector")


def records(svc, kind):
    return [e for e in svc.requests() if e.get("kind") == kind]


def test_event_and_log_items_are_read_by_length_and_both_readers_agree(svc):
    event = {"event_id": "a" * 32, "message": {"formatted": "line1\nline2 %s %n"}}
    logs = {"items": [{"level": "info", "body": "a\nb"}]}
    body = envelope(item("event", event), item("log", logs, item_count=1), item("attachment", b"x\ny"))
    reply = svc.http("POST", PATH, body, AUTH)
    assert reply.status == 200 and reply.json() == {"id": "a" * 32}
    [rec] = records(svc, "envelope")
    assert rec["header"] == {"event_id": "a" * 32, "dsn": "x"}
    assert [i["header"]["type"] for i in rec["items"]] == ["event", "log", "attachment"]
    assert rec["items"][0]["payload"] == event
    assert rec["items"][1]["payload"] == logs
    assert rec["items"][2]["payload"] == "x\ny"
    assert rec["sdk_agrees"], rec["sdk_error"]
    assert rec["auth"]["sentry_key"] == KEY
    assert rec["content_type"] == "application/x-sentry-envelope"


@pytest.mark.parametrize("auth,status", [
    (None, 401),
    ("Bearer abc", 401),
    (f"Sentry sentry_version=7, sentry_key={'0' * 32}", 401),
    (f"Sentry sentry_version=6, sentry_key={KEY}", 401),
    (f"Sentry sentry_key={KEY},sentry_version=7", 200),
])
def test_authorisation_header(svc, auth, status):
    headers = {} if auth is None else {"X-Sentry-Auth": auth}
    reply = svc.http("POST", PATH, envelope(item("event", {})), headers)
    assert reply.status == status
    assert len(records(svc, "envelope")) == (1 if status == 200 else 0)


def test_other_project_is_not_found(svc):
    assert svc.http("POST", "/api/20/envelope/", envelope(), AUTH).status == 404


@pytest.mark.parametrize("body,reason", [
    (b"not json\n", "envelope header"),
    (envelope() + b'{"type":"event","length":50}\n{}\n', "shorter than its length"),
    (envelope() + b'{"type":"event","length":2}\n{}X\n', "no line end"),
    (envelope() + b'{"length":2}\n{}\n', "without a type"),
    (envelope(item("event", b"[1]")), "not a JSON object"),
])
def test_unreadable_envelopes_are_refused(svc, body, reason):
    reply = svc.http("POST", PATH, body, AUTH)
    assert reply.status == 400
    [rec] = records(svc, "rejected")
    assert reason in rec["reason"]


def test_the_comparison_with_the_second_reader_sees_each_difference():
    body = envelope(item("event", {"a": 1}), item("log", b"x\ny"))
    header, items = collector.parse_envelope(body)
    assert collector.sdk_comparison(body, header, items) == (True, "")
    event, log = items
    for wrong_header, wrong_items in [
            ({"event_id": "b" * 32}, items),
            (header, [event]),
            (header, [event, (log[0], b"x\nz")]),
            (header, [({"type": "event", "length": len(event[1]), "x": 1}, event[1]), log]),
            (header, [(event[0], b'{"a":2}'), log])]:
        assert collector.sdk_comparison(body, wrong_header, wrong_items)[0] is False


def test_scripted_rate_limit_reaches_the_client(svc):
    svc.script(path=PATH, reply={"status": 429, "headers": {"Retry-After": "2"}})
    reply = svc.http("POST", PATH, envelope(), AUTH)
    assert reply.status == 429 and reply.headers["retry-after"] == "2"
    assert records(svc, "envelope") == []
    assert svc.http("POST", PATH, envelope(), AUTH).status == 200
