"""Common runner of the loopback stand-ins for the external services.

Every stand-in is one process serving one service on 127.0.0.1. A service module defines a
subclass of `Service` and ends with `run(MyService)`:

    import standin
    from aiohttp import web

    class EchoService(standin.Service):
        name = "echo"                                  # printed in the READY line

        @classmethod
        def add_arguments(cls, parser):                # optional: extra command-line options
            parser.add_argument("--greeting", default="hi")

        def setup(self, app, args):                    # add the service's own routes
            app.router.add_post("/echo", self.echo)

        def setup_control(self, router):               # optional: service control routes
            router.add_get("/__control/echo/state", self.get_state)

        async def echo(self, request):
            return web.json_response(await request.json())

    if __name__ == "__main__":
        standin.run(EchoService)

Command line (common to every stand-in):
    <name>_standin.py --port N --state DIR [--host 127.0.0.1] [service options]
    --port 0 picks a free port. --state is the folder the service keeps its files in (created
    when missing). --host must be a loopback address literal (127.0.0.0/8 or ::1); any other
    address, or a host name, is refused with exit status 2 before anything is bound.
    Once listening, the process prints exactly one line `READY <name> <port>` on stdout. SIGTERM
    or SIGINT, or POST /__control/shutdown, stops it (exit status 0); so does the end of the
    process that started it (checked every second), so a crashed test leaves nothing behind.

Control API (same port, prefix /__control/; answered only to loopback peers, never logged,
never affected by scripted faults). Bodies are JSON.
    GET    /__control/ping       {"service": name, "port": port, "state_dir": dir}
    GET    /__control/requests   {"requests": [entry...]}; ?path=/x keeps only that path
    DELETE /__control/requests   clears the log
    POST   /__control/script     queue one rule, or {"rules": [rule...]}; -> {"queued": n}
    GET    /__control/script     {"rules": [pending rule...]}
    DELETE /__control/script     drops every pending rule
    POST   /__control/shutdown   stops the process after answering

Request log entry (every request outside /__control/, in arrival order):
    {"seq": n, "time": unix seconds (float), "method": "POST", "path": "/api/x",
     "query": "a=1&b=2", "args": {"a": "1", "b": "2"}, "headers": {lower-case name: value},
     "body": text (UTF-8; empty for none), "body_base64": only when the body is not UTF-8,
     "json": the parsed body when it is JSON, else absent}
Services may add their own entries (for example WebSocket frames) with `Service.record(...)`;
such entries carry "kind" and whatever fields the service gives.

Scripted rules (first matching pending rule wins; a rule is used `times` times, -1 = until
cleared). Matching: "path" (exact; absent = any path) and "method" (absent = any).
    {"path": "/api/x", "method": "POST", "times": 1, "delay": seconds, <action>}
Actions (at most one; none = the service answers normally, after the delay):
    "reply": {"status": 200, "headers": {...}, "json": value | "body": text |
              "body_base64": b64, "pad_to": n, "framing": "length" | "chunked" | "close"}
        A reply of our own. "pad_to" appends blanks up to exactly n bytes (JSON stays valid).
        "framing": "length" sends a Content-Length (default), "chunked" uses chunked transfer
        encoding (no Content-Length), "close" sends neither and closes after the body.
    "fault": "drop"        close the connection without any answer (Qt's HTTP client sends
                           the request again, twice, when that happens before any reply byte:
                           use "times": 3 to make a Qt caller see the error)
    "fault": "non_json"    200 with a text body that is not JSON ("body" overrides the text)
    "fault": "oversize"    200 with a body of "size" bytes (default 10485761) of blanks after
                           "{}" ; "framing" as above ("length" announces the size)
    "fault": "short_body"  200 announcing a Content-Length of "announce" bytes (default 1024)
                           but sending only "body" (default "{}"), then closing; with
                           "early": true they go out as soon as the request's head is in, and
                           the connection closes once its body has been read (a client still
                           sending a long body has the reply before it has sent it all)
    "fault": "stall"       headers with a Content-Length of "announce" bytes, then nothing for
                           "seconds" (default 30), then close
    "status": n            shorthand for {"reply": {"status": n, "json": <the rule's "json",
                           default {}>}}
A service may add actions of its own by overriding `Service.scripted_reply`.

State helpers: `Service.state_dir` (pathlib.Path), `load_json(name, default)` and
`save_json(name, value)` (atomic replace, mode 0600) for files in it.
"""

import argparse
import asyncio
import base64
import ipaddress
import json
import os
import signal
import sys
import tempfile
import time
from pathlib import Path

from aiohttp import web

CONTROL_PREFIX = "/__control/"
LOOPBACK_PEERS = ("127.0.0.1", "::1")
MIB = 1024 * 1024


class Service:
    """Base of a stand-in service. Subclasses set `name` and add routes in `setup`."""

    name = "standin"

    def __init__(self, runner, state_dir):
        self.runner = runner
        self.state_dir = Path(state_dir)

    # Hooks for subclasses -------------------------------------------------------------------

    @classmethod
    def add_arguments(cls, parser):
        """Adds service options to the argparse parser."""

    def setup(self, app, args):
        """Adds the service routes to the aiohttp application."""

    def setup_control(self, router):
        """Adds service control routes (paths under /__control/); runs before `setup`."""

    async def startup(self):
        """Runs once the server listens, before READY is printed."""

    async def shutdown(self):
        """Runs when the process stops."""

    async def scripted_reply(self, request, rule):
        """Returns a response for a rule action the runner does not know, or None."""
        return None

    def log_entry(self, entry):
        """Returns the request-log entry of a request as it is to be kept (a service may hide
        a secret of the body here)."""
        return entry

    # Helpers ----------------------------------------------------------------------------------

    @property
    def port(self):
        return self.runner.port

    def record(self, kind, **fields):
        """Adds an entry of the service's own to the request log."""
        self.runner.add_log_entry(dict(kind=kind, **fields))

    def load_json(self, name, default):
        path = self.state_dir / name
        try:
            with open(path, "r", encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return default

    def save_json(self, name, value):
        path = self.state_dir / name
        fd, tmp = tempfile.mkstemp(prefix="." + name + ".", dir=self.state_dir)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(value, f, indent=1, sort_keys=True)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, 0o600)
            os.replace(tmp, path)
        except BaseException:
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
            raise


def json_body(request_bytes):
    try:
        return json.loads(request_bytes.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


def check_loopback(host):
    """Returns the address if it is a loopback literal, else raises ValueError."""
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        raise ValueError(f"not an address literal: {host!r}") from None
    if not address.is_loopback:
        raise ValueError(f"not a loopback address: {host}")
    return str(address)


class Runner:
    def __init__(self, service_class, args):
        self.args = args
        self.port = 0
        self.log = []
        self.seq = 0
        self.rules = []
        self.stop_event = None
        self.service = service_class(self, args.state)

    def add_log_entry(self, entry):
        self.seq += 1
        entry = dict(entry)
        entry["seq"] = self.seq
        entry.setdefault("time", time.time())
        self.log.append(entry)

    # Scripted rules ---------------------------------------------------------------------------

    def matches(self, rule, method, path):
        return rule.get("path") in (None, path) and rule.get("method") in (None, method)

    def peek_rule(self, method, path):
        """The rule take_rule would take, left in place; None when none matches."""
        return next((r for r in self.rules if self.matches(r, method, path)), None)

    def take_rule(self, method, path):
        for i, rule in enumerate(self.rules):
            if not self.matches(rule, method, path):
                continue
            times = rule.get("times", 1)
            if times == 1:
                del self.rules[i]
            elif times > 1:
                rule["times"] = times - 1
            return rule
        return None

    async def apply_rule(self, request, rule):
        """Returns a response, or None when the service is to answer normally."""
        delay = float(rule.get("delay", 0) or 0)
        if delay > 0:
            await asyncio.sleep(delay)
        if "status" in rule and "reply" not in rule:
            rule = dict(rule)
            rule["reply"] = {"status": rule["status"], "json": rule.get("json", {})}
        if "reply" in rule:
            return await self.send_reply(request, rule["reply"])
        fault = rule.get("fault")
        if fault is None:
            custom = await self.service.scripted_reply(request, rule)
            return custom
        if fault == "drop":
            if request.transport is not None:
                request.transport.close()
            return web.Response()  # never reaches the peer: the transport is closed
        if fault == "non_json":
            text = rule.get("body", "<html><body>Bad Gateway</body></html>")
            return await self.send_reply(
                request, {"status": 200, "body": text, "headers": {"Content-Type": "text/html"}}
            )
        if fault == "oversize":
            size = int(rule.get("size", 10 * MIB + 1))
            return await self.send_reply(
                request,
                {"status": 200, "body": "{}", "pad_to": size,
                 "framing": rule.get("framing", "length")},
            )
        if fault == "short_body":
            if request.transport is not None:
                if not rule.get("early"):  # else written before the request's body was read
                    request.transport.write(self.short_body_bytes(rule))
                request.transport.close()
            return web.Response()
        if fault == "stall":
            announce = int(rule.get("announce", 1024))
            head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {announce}\r\n\r\n").encode("ascii")
            if request.transport is None:
                return web.Response()
            request.transport.write(head)
            await asyncio.sleep(float(rule.get("seconds", 30)))
            if request.transport is not None:
                request.transport.close()
            return web.Response()
        custom = await self.service.scripted_reply(request, rule)
        if custom is None:
            raise web.HTTPInternalServerError(text=f"unknown scripted fault {fault!r}")
        return custom

    @staticmethod
    def short_body_bytes(rule):
        """The head and the partial body of the short_body fault."""
        body = rule.get("body", "{}").encode("utf-8")
        announce = int(rule.get("announce", 1024))
        head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                f"Content-Length: {announce}\r\n\r\n").encode("ascii")
        return head + body

    async def send_reply(self, request, reply):
        status = int(reply.get("status", 200))
        headers = dict(reply.get("headers", {}))
        if "json" in reply:
            body = json.dumps(reply["json"], separators=(",", ":")).encode("utf-8")
            headers.setdefault("Content-Type", "application/json; charset=utf-8")
        elif "body_base64" in reply:
            body = base64.b64decode(reply["body_base64"])
        else:
            body = str(reply.get("body", "")).encode("utf-8")
        total = len(body)
        if "pad_to" in reply:
            total = max(total, int(reply["pad_to"]))
        framing = reply.get("framing", "length")
        if framing == "close":
            reason = web.Response(status=status).reason
            lines = [f"HTTP/1.1 {status} {reason}", "Connection: close"]
            lines += [f"{k}: {v}" for k, v in headers.items()]
            transport = request.transport
            if transport is None or transport.is_closing():
                return web.Response()
            transport.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"))
            await self.write_padded(transport, body, total)
            transport.close()
            return web.Response()
        response = web.StreamResponse(status=status, headers=headers)
        if framing == "chunked":
            response.enable_chunked_encoding()
        else:
            response.content_length = total
        await response.prepare(request)
        await self.write_padded(response, body, total)
        await response.write_eof()
        return response

    @staticmethod
    async def write_padded(sink, body, total):
        """Writes body and blanks up to total bytes to a StreamResponse or a raw transport."""
        raw = isinstance(sink, asyncio.BaseTransport)
        chunk = 256 * 1024
        blanks = b" " * chunk
        pieces = [body] if body else []
        remaining = total - len(body)
        while pieces or remaining > 0:
            if pieces:
                piece = pieces.pop()
            else:
                piece = blanks[:min(chunk, remaining)]
                remaining -= len(piece)
            if raw:
                if sink.is_closing():
                    return
                sink.write(piece)
                await asyncio.sleep(0)
            else:
                await sink.write(piece)

    # Middleware -------------------------------------------------------------------------------

    @web.middleware
    async def middleware(self, request, handler):
        if request.path.startswith(CONTROL_PREFIX) or request.path == CONTROL_PREFIX[:-1]:
            if request.remote not in LOOPBACK_PEERS:
                raise web.HTTPForbidden(text="control API is for loopback peers only")
            return await handler(request)
        early = self.peek_rule(request.method, request.path)
        if early is not None and early.get("fault") == "short_body" and early.get("early"):
            if request.transport is not None:
                request.transport.write(self.short_body_bytes(early))
        body = await request.read()
        entry = {
            "time": time.time(),
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "args": {k: v for k, v in request.query.items()},
            "headers": {k.lower(): v for k, v in request.headers.items()},
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = ""
            entry["body_base64"] = base64.b64encode(body).decode("ascii")
        parsed = json_body(body) if body else None
        if parsed is not None:
            entry["json"] = parsed
        self.add_log_entry(self.service.log_entry(entry))
        rule = self.take_rule(request.method, request.path)
        if rule is not None:
            response = await self.apply_rule(request, rule)
            if response is not None:
                return response
        return await handler(request)

    # Control routes ---------------------------------------------------------------------------

    async def control_ping(self, request):
        return web.json_response(
            {"service": self.service.name, "port": self.port, "state_dir": str(self.args.state)}
        )

    async def control_requests(self, request):
        path = request.query.get("path")
        entries = [e for e in self.log if path is None or e.get("path") == path]
        return web.json_response({"requests": entries})

    async def control_clear_requests(self, request):
        self.log.clear()
        return web.json_response({"cleared": True})

    async def control_script(self, request):
        body = json_body(await request.read())
        if isinstance(body, dict) and "rules" in body:
            rules = body["rules"]
        else:
            rules = [body]
        if not isinstance(rules, list) or not all(isinstance(r, dict) for r in rules):
            raise web.HTTPBadRequest(text="a rule is a JSON object")
        for r in rules:
            times = r.get("times", 1)
            if not isinstance(times, int) or times == 0 or times < -1:
                raise web.HTTPBadRequest(text="times is a positive integer or -1")
        self.rules.extend(rules)
        return web.json_response({"queued": len(rules)})

    async def control_get_script(self, request):
        return web.json_response({"rules": self.rules})

    async def control_clear_script(self, request):
        self.rules.clear()
        return web.json_response({"cleared": True})

    async def control_shutdown(self, request):
        asyncio.get_running_loop().call_later(0.05, self.stop_event.set)
        return web.json_response({"stopping": True})

    # Main -------------------------------------------------------------------------------------

    async def watch_parent(self):
        parent = os.getppid()
        while os.getppid() == parent:
            await asyncio.sleep(1)
        self.stop_event.set()

    async def serve(self):
        self.stop_event = asyncio.Event()
        app = web.Application(middlewares=[self.middleware], client_max_size=64 * MIB)
        r = app.router
        r.add_get("/__control/ping", self.control_ping)
        r.add_get("/__control/requests", self.control_requests)
        r.add_delete("/__control/requests", self.control_clear_requests)
        r.add_post("/__control/script", self.control_script)
        r.add_get("/__control/script", self.control_get_script)
        r.add_delete("/__control/script", self.control_clear_script)
        r.add_post("/__control/shutdown", self.control_shutdown)
        self.service.setup_control(r)
        self.service.setup(app, self.args)
        app_runner = web.AppRunner(app, access_log=None, handle_signals=False)
        await app_runner.setup()
        # SO_REUSEADDR: a fixed port whose last run's connections linger in TIME_WAIT is free
        # again at once; a port something listens on is still refused.
        site = web.TCPSite(app_runner, self.args.host, self.args.port, reuse_address=True)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, self.stop_event.set)
        await self.service.startup()
        watch = asyncio.ensure_future(self.watch_parent())
        print(f"READY {self.service.name} {self.port}", flush=True)
        try:
            await self.stop_event.wait()
        finally:
            watch.cancel()
            await self.service.shutdown()
            await app_runner.cleanup()


def run(service_class, argv=None):
    parser = argparse.ArgumentParser(description=f"loopback stand-in: {service_class.name}")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    parser.add_argument("--state", required=True, help="folder for the service's files")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    service_class.add_arguments(parser)
    args = parser.parse_args(argv)
    try:
        args.host = check_loopback(args.host)
    except ValueError as e:
        print(f"{service_class.name}: refusing to bind: {e}", file=sys.stderr, flush=True)
        sys.exit(2)
    if not 0 <= args.port <= 65535:
        print(f"{service_class.name}: invalid port {args.port}", file=sys.stderr, flush=True)
        sys.exit(2)
    os.makedirs(args.state, mode=0o700, exist_ok=True)
    runner = Runner(service_class, args)
    try:
        asyncio.run(runner.serve())
    except OSError as e:
        print(f"{service_class.name}: {e}", file=sys.stderr, flush=True)
        sys.exit(1)
