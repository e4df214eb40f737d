"""Domain operations of the service stand-in: creation and the state changes.

Every endpoint keeps its change in the "domains" collection, stamped with the clock, so the next
"/api/domain/syncChanges" sends it.

POST /api/domain/create
    {"domainName": text, "domainPubKey": text, "domainPriKey": text, "remarks": text,
     "payType": 0 | 1 | 2, "visibleNames": [{"authUserId": text, "authUserName": text}, ...]
     (optional)} -> data {"domainCode": "D" + 12 hexadecimal digits}. The domain is stored
    active and not archived, with the caller's "authUserId" as creator and its visible users as
    "visibleUsers" ({"authUserId", "authUserName", "userDisplayName": the name}). A public key
    that a stored domain already has: 409 "domain public key exists". A member of the wrong type:
    400.
POST /api/domain/disable      {"domainCode"} -> "domainStatus" 0
POST /api/domain/archive      {"domainCode"} -> "isArchived" 1
POST /api/domain/unarchive    {"domainCode"} -> "isArchived" 0
POST /api/domain/update/remarks {"domainCode", "remarks"} -> "remarks"
POST /api/domain/delete       {"domainCode"} -> the domain is deleted (sent as "isDeleted": 1)
    A code that names no stored domain: 404 "domain not found". data: null.

Control API:
    POST /__control/domain/hold     {"seconds": s (default 30)}: the next creation stores its
                                    domain, logs {"kind": "domain-create-held", "domainCode"} and
                                    holds its reply back until released, or for s seconds
    POST /__control/domain/release  lets a held creation answer
"""

import uuid

from service_standin import ResultError, ServiceStandin, held_reply, parse_int

hold_reply = held_reply("domain")


def text_member(payload, name, required=True):
    value = payload.get(name)
    if value is None and not required:
        return ""
    if not isinstance(value, str):
        raise ResultError(400, f"{name} is not a text")
    return value


def stored_domain(self, payload):
    code = text_member(payload, "domainCode").strip()
    for record in self.state["domains"]:
        if record["domainCode"] == code and not record.get("_deleted"):
            return record
    raise ResultError(404, "domain not found")


def change_domain(self, payload, **members):
    record = dict(stored_domain(self, payload))
    record.update(members)
    self.upsert("domains", [record], self.now())


@ServiceStandin.endpoint("/api/domain/create")
async def create_domain(self, payload, session):
    name = text_member(payload, "domainName")
    public_key = text_member(payload, "domainPubKey")
    private_key = text_member(payload, "domainPriKey")
    remarks = text_member(payload, "remarks", required=False)
    pay_type = parse_int(payload.get("payType"), "payType")
    names = payload.get("visibleNames", [])
    if not isinstance(names, list):
        raise ResultError(400, "visibleNames is not a list")
    users = []
    for entry in names:
        if not isinstance(entry, dict):
            raise ResultError(400, "a visibleNames entry is not an object")
        user_id = text_member(entry, "authUserId")
        user_name = text_member(entry, "authUserName")
        users.append({"authUserId": user_id, "authUserName": user_name,
                      "userDisplayName": user_name})
    for record in self.state["domains"]:
        if not record.get("_deleted") and record.get("domainPubKey") == public_key:
            raise ResultError(409, "domain public key exists")
    code = "D" + uuid.uuid4().hex[:12]
    self.upsert("domains", [{
        "domainCode": code, "domainName": name, "domainPubKey": public_key,
        "domainPriKey": private_key, "domainStatus": 1, "isArchived": 0, "remarks": remarks,
        "payType": pay_type, "authUserId": (session or {}).get("authUserId", ""),
        "visibleUsers": users,
    }], self.now())
    await hold_reply(self, "domain-create-held", domainCode=code)
    return {"domainCode": code}


@ServiceStandin.endpoint("/api/domain/disable")
async def disable_domain(self, payload, session):
    change_domain(self, payload, domainStatus=0)


@ServiceStandin.endpoint("/api/domain/archive")
async def archive_domain(self, payload, session):
    change_domain(self, payload, isArchived=1)


@ServiceStandin.endpoint("/api/domain/unarchive")
async def unarchive_domain(self, payload, session):
    change_domain(self, payload, isArchived=0)


@ServiceStandin.endpoint("/api/domain/update/remarks")
async def update_remarks(self, payload, session):
    change_domain(self, payload, remarks=text_member(payload, "remarks", required=False))


@ServiceStandin.endpoint("/api/domain/delete")
async def delete_domain(self, payload, session):
    record = stored_domain(self, payload)
    self.delete("domains", [record["domainCode"]], self.now())
