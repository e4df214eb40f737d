"""The page stand-in: the chat widget's script and the reports it sends back."""

import urllib.parse

import pytest

import pages_standin as pages


@pytest.fixture
def svc(module_standins):
    return module_standins.shared("pages")


def chat_records(svc):
    return [{k: v for k, v in e.items() if k not in ("seq", "time")}
            for e in svc.requests() if e.get("kind") == "chat"]


def test_script_is_served_uncached_and_every_load_is_logged(svc):
    for _ in range(2):
        reply = svc.http("GET", pages.SDK_PATH)
        assert reply.status == 200
        assert reply.headers["content-type"].startswith("application/javascript")
        assert reply.headers["cache-control"] == "no-store"
        body = reply.body.decode("utf-8")
        assert "window.chatwootSDK" in body and "chatwoot:ready" in body
        assert "window.$chatwoot" in body and pages.REPORT_PATH in body
    assert len(svc.requests(pages.SDK_PATH)) == 2


@pytest.mark.parametrize("query,record", [
    ({"event": "run", "websiteToken": "Wm2pRt7ZcX9bNf4LsY6uEq1H", "baseUrl": "http://127.0.0.1:9"},
     {"kind": "chat", "event": "run", "websiteToken": "Wm2pRt7ZcX9bNf4LsY6uEq1H",
      "baseUrl": "http://127.0.0.1:9"}),
    ({"event": "toggle", "argument": "open"},
     {"kind": "chat", "event": "toggle", "argument": "open"}),
    ({"event": "toggle", "argument": "<b>&</b>"},
     {"kind": "chat", "event": "toggle", "argument": "<b>&</b>"}),
])
def test_reports_are_recorded(svc, query, record):
    reply = svc.http("GET", pages.REPORT_PATH + "?" + urllib.parse.urlencode(query))
    assert reply.status == 204
    assert chat_records(svc) == [record]


@pytest.mark.parametrize("query", ["", "?event=close"])
def test_unknown_reports_are_refused_and_not_recorded(svc, query):
    assert svc.http("GET", pages.REPORT_PATH + query).status == 400
    assert chat_records(svc) == []


def test_scripted_fault_replaces_the_script(svc):
    svc.script(path=pages.SDK_PATH, status=404)
    assert svc.http("GET", pages.SDK_PATH).status == 404
    assert svc.http("GET", pages.SDK_PATH).status == 200
