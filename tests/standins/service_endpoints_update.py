"""Update check and installer downloads of the service stand-in.

POST /api/appVersion/latest/info  (no token; the console POSTs an empty form body)
    data: the version record, {"versionNo": "1.1.4", "needForceUpdate": false,
    "downloadWin": "", "sizeWin": ""} until PUT /__control/appVersion replaces it. Other
    answers come from the runner's scripted rules on this path: {"envelope": {"resultCode": n,
    "resultDesc": "...", "data": ...}}, {"fault": "non_json"}, {"status": 500}, {"delay": s}.

GET /download/<name>  installer files registered through the control API, looked up by the
    decoded request path (so "/download/a%2Fb.exe" is the file registered as
    "/download/a/b.exe", and "/download/" the one registered under that path). A registered
    file answers:
        no Range header, or "ignore_range"     200 with the whole file and its Content-Length
        "Range: bytes=N-" (or N-M), N < size   206 with "Content-Range: bytes N-M/size"
        N at or past the end                   416 with "Content-Range: bytes */size"
    Unknown paths answer 404. Each answer is followed by a log entry {"kind": "download",
    "path", "status", "start", "sent": body bytes written, "complete"}.

The version record and the registered files are kept in the state file ("extensions", a file's
bytes as "content_base64"), so a restart keeps them.

Control API:
    PUT    /__control/appVersion   the version record to send (a JSON object)
    GET    /__control/appVersion   the version record
    POST   /__control/downloads    registers one file, {"path": "/download/x.exe", and either
                                   "size": n (byte i of the file is i % 251) or
                                   "content_base64": "...", plus options}:
        "ignore_range": true        a Range request gets 200 and the whole file
        "status": n, "body": text   every request gets status n with that body (an error page;
                                    a 416 also carries "Content-Range: bytes */size")
        "trickle": {"chunk": n, "interval": seconds}
                                    the body goes out n bytes at a time, with a pause between
        "truncate_at": n            the head announces the whole length, the connection closes
                                    after n body bytes
    GET    /__control/downloads    {"files": {path: {"size": n, options...}}}
    DELETE /__control/downloads    forgets every file
"""

import asyncio
import base64
import re

from aiohttp import web

from service_standin import ServiceStandin

PERIOD = 251
CHUNK = 1024 * 1024
# Byte i of a generated file is i % 251: any slice of up to CHUNK bytes is a slice of this.
PATTERN = memoryview(bytes(i % PERIOD for i in range(PERIOD)) * (CHUNK // PERIOD + 2))

DEFAULT_VERSION = {"versionNo": "1.1.4", "needForceUpdate": False, "downloadWin": "",
                   "sizeWin": ""}
OPTIONS = ("ignore_range", "status", "body", "trickle", "truncate_at")


def dump_update(state):
    files = {}
    for path, entry in state["files"].items():
        entry = dict(entry)
        if "content" in entry:
            entry["content_base64"] = base64.b64encode(entry.pop("content")).decode("ascii")
        files[path] = entry
    return {"version": state["version"], "files": files}


def load_update(value):
    files = {}
    for path, entry in dict(value.get("files") or {}).items():
        entry = dict(entry)
        if "content_base64" in entry:
            entry["content"] = base64.b64decode(entry.pop("content_base64"))
        files[path] = entry
    return {"version": value.get("version", dict(DEFAULT_VERSION)), "files": files}


ServiceStandin.persist("update", dump_update, load_update)


def update_state(self):
    return self.extension_state.setdefault(
        "update", {"version": dict(DEFAULT_VERSION), "files": {}})


def file_bytes(entry, start, count):
    """Up to CHUNK bytes of the file from `start`, without copying them."""
    content = entry.get("content")
    if content is not None:
        return memoryview(content)[start:start + count]
    offset = start % PERIOD
    return PATTERN[offset:offset + count]


@ServiceStandin.endpoint("/api/appVersion/latest/info", needs_token=False, empty_body=True)
async def latest_version(self, payload, session):
    return dict(update_state(self)["version"])


# Downloads ------------------------------------------------------------------------------------

@ServiceStandin.route("GET", "/download/{name:.*}")
async def download(self, request):
    entry = update_state(self)["files"].get(request.path)
    if entry is None:
        return web.Response(status=404, text="no such file")
    size = entry["size"]
    if "status" in entry:
        headers = {"Content-Type": "text/html"}
        if entry["status"] == 416:
            headers["Content-Range"] = f"bytes */{size}"
        self.record("download", path=request.path, status=entry["status"], start=0, sent=0,
                    complete=True)
        return web.Response(status=entry["status"], text=entry.get("body", ""), headers=headers)

    status, start, end = 200, 0, size - 1
    match = re.fullmatch(r"bytes=(\d+)-(\d*)", request.headers.get("Range", "").strip())
    if match and not entry.get("ignore_range"):
        start = int(match.group(1))
        if start >= size:
            self.record("download", path=request.path, status=416, start=start, sent=0,
                        complete=True)
            return web.Response(status=416, text="range not satisfiable",
                                headers={"Content-Range": f"bytes */{size}"})
        if match.group(2):
            end = min(end, int(match.group(2)))
        status = 206
    length = end - start + 1
    headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes"}
    if status == 206:
        headers["Content-Range"] = f"bytes {start}-{end}/{size}"

    if "truncate_at" in entry:
        return await send_truncated(self, request, entry, status, headers, start, length)

    trickle = entry.get("trickle")
    chunk = int(trickle["chunk"]) if trickle else CHUNK
    response = web.StreamResponse(status=status, headers=headers)
    response.content_length = length
    sent = 0
    complete = False
    try:
        await response.prepare(request)
        while sent < length:
            count = min(chunk, length - sent)
            await response.write(file_bytes(entry, start + sent, count))
            sent += count
            if trickle and sent < length:
                await asyncio.sleep(float(trickle["interval"]))
        await response.write_eof()
        complete = True
    except (ConnectionError, RuntimeError):
        pass  # the client went away (a paused download)
    finally:
        # Also when the handler is cancelled because the client closed the connection.
        self.record("download", path=request.path, status=status, start=start, sent=sent,
                    complete=complete)
    return response


async def send_truncated(self, request, entry, status, headers, start, length):
    body = file_bytes(entry, start, min(int(entry["truncate_at"]), length))
    reason = web.Response(status=status).reason
    lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {length}"]
    lines += [f"{k}: {v}" for k, v in headers.items()]
    transport = request.transport
    if transport is not None and not transport.is_closing():
        transport.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + bytes(body))
        transport.close()
    self.record("download", path=request.path, status=status, start=start, sent=len(body),
                complete=False)
    return web.Response()  # never reaches the client: the connection is closed


# Control --------------------------------------------------------------------------------------

async def json_object(request, what):
    try:
        body = await request.json()
    except ValueError:
        body = None
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text=f"{what} is a JSON object")
    return body


@ServiceStandin.route("PUT", "/__control/appVersion")
async def control_put_version(self, request):
    update_state(self)["version"] = await json_object(request, "the version record")
    self.save()
    return web.json_response({"ok": True})


@ServiceStandin.route("GET", "/__control/appVersion")
async def control_get_version(self, request):
    return web.json_response(update_state(self)["version"])


@ServiceStandin.route("POST", "/__control/downloads")
async def control_add_download(self, request):
    body = await json_object(request, "a download")
    path = body.get("path")
    if not isinstance(path, str) or not path.startswith("/download/"):
        raise web.HTTPBadRequest(text="path is a text starting with /download/")
    entry = {k: body[k] for k in OPTIONS if k in body}
    if "content_base64" in body:
        entry["content"] = base64.b64decode(body["content_base64"])
        entry["size"] = len(entry["content"])
    elif isinstance(body.get("size"), int) and body["size"] >= 0:
        entry["size"] = body["size"]
    else:
        raise web.HTTPBadRequest(text="give size (a count of bytes) or content_base64")
    trickle = entry.get("trickle")
    if trickle is not None and (not isinstance(trickle, dict) or int(trickle.get("chunk", 0)) < 1):
        raise web.HTTPBadRequest(text="trickle is {\"chunk\": n > 0, \"interval\": seconds}")
    update_state(self)["files"][path] = entry
    self.save()
    return web.json_response({"ok": True, "size": entry["size"]})


@ServiceStandin.route("GET", "/__control/downloads")
async def control_get_downloads(self, request):
    files = {path: {k: v for k, v in entry.items() if k != "content"}
             for path, entry in update_state(self)["files"].items()}
    return web.json_response({"files": files})


@ServiceStandin.route("DELETE", "/__control/downloads")
async def control_clear_downloads(self, request):
    update_state(self)["files"].clear()
    self.save()
    return web.json_response({"cleared": True})
