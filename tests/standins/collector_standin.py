"""Stand-in of the crash-report collector: the envelope endpoint of an event collector.

    collector_standin.py --port 0 --state DIR [--key KEY] [--project ID]

Route:
    POST /api/<project>/envelope/   one envelope: a JSON header line, then items, each a JSON
         header line with "type" and "length" (payload bytes; without it the payload runs to
         the line end), the payload and a line end.
         Needs "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=<KEY>, sentry_client=..."
         (the pairs in any order): missing, malformed or with another key or version -> 401.
         Another project -> 404. An envelope that cannot be read -> 400. Otherwise 200
         {"id": <event_id of the header>}.
         --key defaults to the loopback key of the default build, --project to 19.

Every envelope is read twice: by the collector's own reader and by Debian's python3-sentry-sdk
(sentry_sdk.envelope.Envelope.deserialize, which reads items by their length and parses only
event and transaction payloads as JSON). Each one is recorded in the request log (after the
runner's entry of the request itself) as
    {"kind": "envelope", "project": id, "auth": {pair: value}, "content_type": text,
     "header": {...}, "items": [{"header": {...}, "payload": JSON value or text}],
     "sdk_agrees": bool, "sdk_error": text}
where "event" and "log" payloads are parsed JSON and "sdk_agrees" says whether both readers
found the same header and the same items (headers, and payload bytes or parsed JSON).
A refused request is recorded as {"kind": "rejected", "status": n, "reason": text}.
Faults (errors, 429 with Retry-After, drops, stalls) come from the runner's scripted rules.
"""

import json

from aiohttp import web

import standin

DEFAULT_KEY = "5e2f0c7a91d34b6e8a0f1c2d3b4e5f60"
JSON_TYPES = ("event", "transaction", "log")

try:
    from sentry_sdk.envelope import Envelope as SdkEnvelope
except ImportError:  # reported per envelope as sdk_error
    SdkEnvelope = None


class EnvelopeError(ValueError):
    pass


def parse_auth(value):
    """{"sentry_key": ..., ...} from "Sentry k=v, k=v"; None when it is not of that form."""
    scheme, _, rest = value.strip().partition(" ")
    if scheme != "Sentry" or not rest.strip():
        return None
    pairs = {}
    for pair in rest.split(","):
        name, sep, val = pair.strip().partition("=")
        if not sep or not name:
            return None
        pairs[name.strip()] = val.strip()
    return pairs


def parse_json_object(data, what):
    try:
        value = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise EnvelopeError(f"{what} is not JSON: {e}") from None
    if not isinstance(value, dict):
        raise EnvelopeError(f"{what} is not a JSON object")
    return value


def parse_envelope(body):
    """(header, [(item header, payload bytes)]) by the collector's own reading."""
    end = body.find(b"\n")
    header = parse_json_object(body if end < 0 else body[:end], "envelope header")
    pos = len(body) if end < 0 else end + 1
    items = []
    while pos < len(body):
        end = body.find(b"\n", pos)
        line = body[pos:] if end < 0 else body[pos:end]
        if not line.strip():
            if body[pos:].strip():
                raise EnvelopeError("blank line inside the envelope")
            break
        item_header = parse_json_object(line, "item header")
        if not isinstance(item_header.get("type"), str):
            raise EnvelopeError("item without a type")
        pos = len(body) if end < 0 else end + 1
        length = item_header.get("length")
        if length is None:
            end = body.find(b"\n", pos)
            payload = body[pos:] if end < 0 else body[pos:end]
            pos = len(body) if end < 0 else end + 1
        else:
            if not isinstance(length, int) or isinstance(length, bool) or length < 0:
                raise EnvelopeError("bad item length")
            if pos + length > len(body):
                raise EnvelopeError("item shorter than its length")
            payload = body[pos:pos + length]
            pos += length
            if pos < len(body):
                if body[pos:pos + 1] != b"\n":
                    raise EnvelopeError("no line end after an item")
                pos += 1
        items.append((item_header, payload))
    return header, items


def sdk_comparison(body, header, items):
    """(agrees, error text) of Debian's reader against ours."""
    if SdkEnvelope is None:
        return False, "python3-sentry-sdk is not installed"
    try:
        envelope = SdkEnvelope.deserialize(body)
    except Exception as e:  # any failure of the other reader is a disagreement
        return False, f"{type(e).__name__}: {e}"
    if envelope.headers != header:
        return False, "headers differ"
    if len(envelope.items) != len(items):
        return False, f"{len(envelope.items)} items, ours {len(items)}"
    for index, (sdk_item, (item_header, payload)) in enumerate(zip(envelope.items, items)):
        sdk_header = dict(sdk_item.headers)
        if "content_type" not in item_header:
            sdk_header.pop("content_type", None)  # the reader infers one
        if sdk_header != item_header:
            return False, f"item {index}: headers differ"
        if sdk_item.payload.json is not None:
            if sdk_item.payload.json != json.loads(payload.decode("utf-8")):
                return False, f"item {index}: payloads differ"
        elif sdk_item.payload.get_bytes() != payload:
            return False, f"item {index}: payloads differ"
    return True, ""


class CollectorStandin(standin.Service):
    name = "collector"

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--key", default=DEFAULT_KEY, help="the project's public key")
        parser.add_argument("--project", default="19", help="the project id")

    def setup(self, app, args):
        self.key = args.key
        self.project = args.project
        app.router.add_post("/api/{project}/envelope/", self.envelope)

    def reject(self, status, reason):
        self.record("rejected", status=status, reason=reason)
        return web.json_response({"detail": reason}, status=status)

    async def envelope(self, request):
        auth = parse_auth(request.headers.get("X-Sentry-Auth", ""))
        if auth is None:
            return self.reject(401, "missing authorization")
        if auth.get("sentry_key") != self.key or auth.get("sentry_version") != "7":
            return self.reject(401, "invalid authorization")
        project = request.match_info["project"]
        if project != self.project:
            return self.reject(404, "unknown project")
        body = await request.read()
        try:
            header, items = parse_envelope(body)
            recorded = []
            for item_header, payload in items:
                if item_header["type"] in JSON_TYPES:
                    value = parse_json_object(payload, item_header["type"] + " payload")
                else:
                    value = payload.decode("utf-8", "replace")
                recorded.append({"header": item_header, "payload": value})
        except EnvelopeError as e:
            return self.reject(400, str(e))
        agrees, error = sdk_comparison(body, header, items)
        self.record("envelope", project=project, auth=auth,
                    content_type=request.headers.get("Content-Type", ""), header=header,
                    items=recorded, sdk_agrees=agrees, sdk_error=error)
        return web.json_response({"id": header.get("event_id")})


if __name__ == "__main__":
    standin.run(CollectorStandin)
