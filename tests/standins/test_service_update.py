"""The service stand-in's update endpoint, its empty-body option and the installer downloads."""

import base64
import time

import pytest

VERSION_PATH = "/api/appVersion/latest/info"
FORM = {"Content-Type": "application/x-www-form-urlencoded;charset=utf-8"}


@pytest.fixture
def svc(module_standins):
    svc = module_standins.shared("service")
    svc.control("DELETE", "/__control/downloads")
    svc.control("PUT", "/__control/appVersion", {
        "versionNo": "1.1.4", "needForceUpdate": False, "downloadWin": "", "sizeWin": ""})
    return svc


def pattern(start, count):
    return bytes((start + i) % 251 for i in range(count))


def add_file(svc, path, **options):
    svc.control("POST", "/__control/downloads", dict(path=path, **options))


def download_records(svc, path):
    return [e for e in svc.requests() if e.get("kind") == "download" and e["path"] == path]


@pytest.mark.parametrize("body", [b"", b"  \r\n"])
def test_version_endpoint_takes_an_empty_body_without_a_token(svc, body):
    reply = svc.http("POST", VERSION_PATH, body, FORM)
    assert reply.status == 200
    envelope = reply.json()
    assert envelope["resultCode"] == 200
    assert envelope["data"] == {"versionNo": "1.1.4", "needForceUpdate": False,
                                "downloadWin": "", "sizeWin": ""}
    assert svc.requests(VERSION_PATH)[0]["body"] == body.decode()


@pytest.mark.parametrize("body", [b"a=1", b"[1]", b"not json"])
def test_version_endpoint_still_refuses_a_body_that_is_not_a_json_object(svc, body):
    envelope = svc.http("POST", VERSION_PATH, body, FORM).json()
    assert envelope["resultCode"] == 400
    assert envelope["resultDesc"] == "request body is not a JSON object"


def test_other_endpoints_keep_refusing_an_empty_body(svc):
    svc.control("PUT", "/__control/state", {"tokens": {"t": {"authUserId": "u"}}})
    envelope = svc.http("POST", "/api/domain/list", b"", {"token": "t"}).json()
    assert envelope["resultCode"] == 400


def test_version_record_and_scripted_envelope(svc):
    record = {"versionNo": "v1.2.0", "needForceUpdate": True,
              "downloadWin": "http://127.0.0.1/download/x.exe", "sizeWin": "45.3MB"}
    svc.control("PUT", "/__control/appVersion", record)
    assert svc.http("POST", VERSION_PATH).json()["data"] == record
    svc.script(path=VERSION_PATH, envelope={"resultCode": 500, "resultDesc": "busy"})
    envelope = svc.http("POST", VERSION_PATH).json()
    assert (envelope["resultCode"], envelope["resultDesc"], envelope["data"]) == (500, "busy", None)
    assert svc.http("POST", VERSION_PATH).json()["data"] == record


def test_whole_file_and_ranges(svc):
    add_file(svc, "/download/Setup-1.2.0.exe", size=1000)
    whole = svc.http("GET", "/download/Setup-1.2.0.exe")
    assert (whole.status, whole.headers["content-length"], whole.body) == (200, "1000",
                                                                           pattern(0, 1000))
    assert "content-range" not in whole.headers

    part = svc.http("GET", "/download/Setup-1.2.0.exe", headers={"Range": "bytes=10-"})
    assert part.status == 206
    assert part.headers["content-range"] == "bytes 10-999/1000"
    assert part.body == pattern(10, 990)

    bounded = svc.http("GET", "/download/Setup-1.2.0.exe", headers={"Range": "bytes=10-19"})
    assert (bounded.status, bounded.body) == (206, pattern(10, 10))

    past = svc.http("GET", "/download/Setup-1.2.0.exe", headers={"Range": "bytes=1000-"})
    assert past.status == 416
    assert past.headers["content-range"] == "bytes */1000"

    log = svc.requests("/download/Setup-1.2.0.exe")
    ranges = [e["headers"].get("range") for e in log if "method" in e]
    assert ranges == [None, "bytes=10-", "bytes=10-19", "bytes=1000-"]
    assert [(r["status"], r["sent"]) for r in download_records(svc, "/download/Setup-1.2.0.exe")] \
        == [(200, 1000), (206, 990), (206, 10), (416, 0)]


def test_given_content_and_ignored_range(svc):
    content = b"#!/bin/sh\necho installer\n"
    add_file(svc, "/download/a.exe", content_base64=base64.b64encode(content).decode(),
             ignore_range=True)
    reply = svc.http("GET", "/download/a.exe", headers={"Range": "bytes=5-"})
    assert (reply.status, reply.body) == (200, content)
    assert "content-range" not in reply.headers


@pytest.mark.parametrize("status,body", [(500, "<html>broken</html>"), (416, "done")])
def test_error_status_with_a_body(svc, status, body):
    add_file(svc, "/download/e.exe", size=100, status=status, body=body)
    reply = svc.http("GET", "/download/e.exe", headers={"Range": "bytes=10-"})
    assert (reply.status, reply.body.decode()) == (status, body)
    assert (reply.headers.get("content-range") == "bytes */100") == (status == 416)


def test_truncated_body_announces_the_whole_length(svc):
    add_file(svc, "/download/t.exe", size=1000, truncate_at=300)
    reply = svc.http("GET", "/download/t.exe")
    assert reply.headers["content-length"] == "1000"
    assert (reply.body, reply.complete) == (pattern(0, 300), False)
    record = download_records(svc, "/download/t.exe")[-1]
    assert (record["sent"], record["complete"]) == (300, False)


def test_trickle_spreads_the_body_over_time(svc):
    add_file(svc, "/download/slow.exe", size=300, trickle={"chunk": 100, "interval": 0.3})
    started = time.monotonic()
    reply = svc.http("GET", "/download/slow.exe")
    assert reply.body == pattern(0, 300)
    assert time.monotonic() - started >= 0.55


@pytest.mark.parametrize("wire,registered", [
    ("/download/%2E%2E%2Fx.exe", "/download/../x.exe"),
    ("/download/a%2Fb.exe", "/download/a/b.exe"),
    ("/download/", "/download/"),
])
def test_files_are_found_by_the_decoded_path(svc, wire, registered):
    add_file(svc, registered, size=20)
    reply = svc.http("GET", wire)
    assert (reply.status, reply.body) == (200, pattern(0, 20))


def test_unknown_file_and_bad_registrations(svc):
    assert svc.http("GET", "/download/none.exe").status == 404
    for bad in [{"path": "/elsewhere/x", "size": 1}, {"path": "/download/x"},
                {"path": "/download/x", "size": 1, "trickle": {"chunk": 0}}]:
        reply = svc.http("POST", "/__control/downloads", bad, {"Content-Type": "application/json"})
        assert reply.status == 400
