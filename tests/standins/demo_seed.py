"""The first state of a demo state folder: demo-seed.json applied to running stand-ins.

demo.py applies it once, when it creates the folder:
    seed = DemoSeed.load()
    seed.apply_sso(sso_port)                      # users (passwords kept hashed), sign-in page
    records = seed.service_records(sso_port, secrets_port, client_id)   # keys made and wrapped
    seed.apply_service(service_port, records)     # domains, instances, applies, messages

Each domain gets a new secp256k1 key pair. Its private key, as the 64 lower-case hexadecimal
digits the console's domain creation produces, is wrapped by the secrets stand-in's transit
encryption under the key "user-<entity id>" of the domain's creator (signed in with a token of
the single sign-on for the client id given), exactly as the console wraps a key it makes; the
record holds that "vault:v1:..." text as "domainPriKey" and the 128 digits X then Y of the public
key as "domainPubKey". So the console's approvals and sealing work on seeded domains.

The memory benchmark's larger seed (DemoSeed.enlarged, demo.py --large-seed) adds generated
domains of the demo user and generated messages to it until there are 1 000 and 10 000 (the
sign-in benchmark asks for 12 000 messages, of which the newest 1 000 are unread).

Relative times of the seed: "daysAgo" and "hoursAgo" (creation), "expiresInDays" (expiry), all
from the moment the seed is applied. Records are filed as the service stand-in stores them; who
sees what is its per-user visibility ("visibility" of the seed).
"""

import base64
import json
import time
import urllib.request
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric import ec

HERE = Path(__file__).resolve().parent
SEED_FILE = HERE / "demo-seed.json"
LOGIN_ROLE = "kqzjqqk-ngl"
DAY = 86400
MESSAGE_SPACING = 6 * 3600


def request(port, method, path, body=None, headers=None):
    """One JSON request to a stand-in on loopback (never through a proxy); the parsed reply."""
    data = None if body is None else json.dumps(body).encode("utf-8")
    headers = dict({"Content-Type": "application/json"}, **(headers or {}))
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers=headers)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=30) as reply:
        text = reply.read()
    return json.loads(text) if text.strip() else None


def make_key_pair():
    """(private key, public key) as the console writes them: 64 and 128 hexadecimal digits."""
    numbers = ec.generate_private_key(ec.SECP256K1()).private_numbers()
    point = numbers.public_numbers
    return f"{numbers.private_value:064x}", f"{point.x:064x}{point.y:064x}"


def clock_text(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


class TransitWrapper:
    """Wraps texts under one user's transit key, as that user's console would."""

    def __init__(self, sso_port, secrets_port, user_name, client_id):
        jwt = request(sso_port, "POST", "/__control/token",
                      {"user": user_name, "client_id": client_id})["access_token"]
        auth = request(secrets_port, "POST", "/v1/auth/jwt/login",
                       {"role": LOGIN_ROLE, "jwt": jwt})["auth"]
        self.port = secrets_port
        self.headers = {"X-Vault-Token": auth["client_token"]}
        self.key = "user-" + auth["entity_id"]
        request(secrets_port, "POST", f"/v1/transit/keys/{self.key}", {}, self.headers)

    def wrap(self, text):
        plaintext = base64.b64encode(text.encode("utf-8")).decode("ascii")
        reply = request(self.port, "POST", f"/v1/transit/encrypt/{self.key}",
                        {"plaintext": plaintext}, self.headers)
        return reply["data"]["ciphertext"]


class DemoSeed:
    def __init__(self, seed, now=None):
        self.seed = seed
        self.now = int(time.time()) if now is None else int(now)
        self.users = {u["name"]: u for u in seed["users"]}

    @classmethod
    def load(cls, path=SEED_FILE, now=None):
        with open(path, "r", encoding="utf-8") as f:
            return cls(json.load(f), now)

    def enlarged(self, domains=1000, messages=10000, unread=None):
        """A copy of the seed with generated active domains of the demo user and generated
        messages for the messages' recipient added, up to `domains` and `messages` in all; with
        `unread`, that many of the newest messages are unread (else the seed's count)."""
        seed = json.loads(json.dumps(self.seed))
        if unread is not None:
            seed["messages"]["unread"] = unread
        given = seed["domains"]
        for n in range(len(given), domains):
            given.append({"domainCode": f"D{0xb00000000000 + n:012x}",
                          "domainName": f"Bench_Domain_{n:04d}", "creator": seed["demoUser"],
                          "domainStatus": 1, "isArchived": 0, "payType": 1, "daysAgo": n % 400,
                          "remarks": f"Generated domain {n} of the larger seed",
                          "visibleUsers": []})
        texts = seed["messages"]["texts"]
        for n in range(len(texts), messages):
            texts.append(f"Generated message {n} of the larger seed: the instance Job {n} in "
                         f"Bench_Domain_{n % domains:04d} is running")
        return DemoSeed(seed, self.now)

    def user_id(self, name):
        return self.users[name]["id"]

    def created(self, record):
        return self.now - int(record.get("daysAgo", 0)) * DAY \
            - int(record.get("hoursAgo", 0)) * 3600

    def expiry_ms(self, record):
        return (self.now + int(record["expiresInDays"]) * DAY) * 1000

    # Single sign-on ---------------------------------------------------------------------------

    def sso_state(self):
        users = [{"owner": self.seed["owner"], "name": u["name"], "id": u["id"],
                  "displayName": u["displayName"], "email": u.get("email", ""), "phone": "",
                  "avatar": "", "password": u["password"]} for u in self.seed["users"]]
        return {"users": users, "mode": "page", "clients": {}}

    def apply_sso(self, sso_port):
        request(sso_port, "PUT", "/__control/state", self.sso_state())

    # Service ----------------------------------------------------------------------------------

    def visible_user(self, name):
        return {"authUserId": self.user_id(name), "authUserName": name, "userDisplayName": name}

    def domain_records(self, sso_port, secrets_port, client_id):
        wrappers = {}
        records = []
        for d in self.seed["domains"]:
            creator = d["creator"]
            if creator not in wrappers:
                wrappers[creator] = TransitWrapper(sso_port, secrets_port, creator, client_id)
            private_key, public_key = make_key_pair()
            stamp = clock_text(self.created(d))
            records.append({
                "domainCode": d["domainCode"], "domainName": d["domainName"],
                "domainPubKey": public_key, "domainPriKey": wrappers[creator].wrap(private_key),
                "domainStatus": d["domainStatus"], "isArchived": d["isArchived"],
                "remarks": d.get("remarks", ""), "payType": d["payType"],
                "authUserId": self.user_id(creator),
                "visibleUsers": [self.visible_user(n) for n in d.get("visibleUsers", [])],
                "createTime": stamp, "updateTime": stamp})
        return records

    def instance_records(self):
        return [{
            "instanceCode": i["instanceCode"], "domainCode": i["domainCode"],
            "instanceName": i["instanceName"], "instanceStatus": i["instanceStatus"],
            "authUserId": self.user_id(i["creator"]), "volumnSize": i["volumnSize"],
            "createTime": clock_text(self.created(i)), "expireTime": self.expiry_ms(i),
        } for i in self.seed["instances"]]

    def apply_records(self):
        domains = {i["instanceCode"]: i["domainCode"] for i in self.seed["instances"]}
        records = []
        for a in self.seed["applies"]:
            files = [dict(f, isApproved=0) for f in a["fileList"]]
            record = {
                "applyCode": a["applyCode"], "applyType": a["applyType"],
                "applyReason": a["applyReason"], "instanceCode": a["instanceCode"],
                "domainCode": domains[a["instanceCode"]],
                "authUserId": self.user_id(a["applicant"]),
                "applyTime": clock_text(self.created(a)), "totalFileCount": len(files),
                "totalSize": sum(f["fileSize"] for f in files), "fileList": files}
            if "expiresInDays" in a:
                record["expireDate"] = self.expiry_ms(a)
            records.append(record)
        return records

    def message_records(self):
        given = self.seed["messages"]
        recipient = self.user_id(given["recipient"])
        return [{
            "messageCode": f"MSD{n + 1:02d}", "message": text, "messageType": 1,
            "isRead": 0 if n < given["unread"] else 1,
            "createTime": clock_text(self.now - (n + 1) * MESSAGE_SPACING),
            "_recipient": recipient,
        } for n, text in enumerate(given["texts"])]

    def service_records(self, sso_port, secrets_port, client_id):
        return {"domains": self.domain_records(sso_port, secrets_port, client_id),
                "instances": self.instance_records(), "applies": self.apply_records(),
                "messages": self.message_records()}

    def apply_service(self, service_port, records):
        state = dict(records, clock={"time": None, "offset": 0},
                     visibility=dict(self.seed.get("visibility") or {}))
        request(service_port, "PUT", "/__control/state", state)
