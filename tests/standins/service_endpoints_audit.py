"""Audit decisions at the service stand-in: instance requests and apply files.

POST /api/instance/approve {"instanceCode": text, "isApproved": 1 | 2,
    "encryptedDomainPriKey": text (optional)} -> the instance's "status" (and its
    "instanceStatus", when it has one, as an instance made by "/api/instance/create") becomes
    the decision and "encryptedDomainPriKey" is kept (absent: removed), both stamped for the next
    "/api/instance/syncChanges" and shown by "/api/instance/detail". data: null.
POST /api/instance/detail {"instanceCode": text} -> data: the instance record.
POST /api/instanceApply/approve {"applyCode": text, "fileCode": text, "isApproved": 1 | 2,
    "approveSign": text (optional), "rejectReason": text (optional)} -> on that file of the
    apply's "fileList": "isApproved" set, "approveSign" and "rejectReason" set when given and
    removed when not; stamped, so later reads of the apply's files find them. data: null.
A code that names no stored instance, apply or file: 404 "... not found"; a member of the wrong
type or a decision other than 1 or 2: 400. The request log keeps every body as sent.
"""

from service_standin import ResultError, ServiceStandin, parse_int


def text(payload, name, required=True):
    value = payload.get(name)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise ResultError(400, f"{name} is not a text")
    return value


def decision(payload):
    value = parse_int(payload.get("isApproved"), "isApproved")
    if value not in (1, 2):
        raise ResultError(400, "isApproved must be 1 or 2")
    return value


def stored(self, collection, key, code, what):
    for record in self.state[collection]:
        if record.get(key) == code and not record.get("_deleted"):
            return record
    raise ResultError(404, f"{what} not found")


@ServiceStandin.endpoint("/api/instance/approve")
async def approve_instance(self, payload, session):
    code = text(payload, "instanceCode").strip()
    approved = decision(payload)
    key = text(payload, "encryptedDomainPriKey", required=False)
    record = dict(stored(self, "instances", "instanceCode", code, "instance"))
    record["status"] = approved
    if "instanceStatus" in record:  # a created instance: the member the sync reads
        record["instanceStatus"] = approved
    record.pop("encryptedDomainPriKey", None)
    if key is not None:
        record["encryptedDomainPriKey"] = key
    self.upsert("instances", [record], self.now())


@ServiceStandin.endpoint("/api/instance/detail")
async def instance_detail(self, payload, session):
    code = text(payload, "instanceCode").strip()
    record = stored(self, "instances", "instanceCode", code, "instance")
    return {k: v for k, v in record.items() if not k.startswith("_")}


@ServiceStandin.endpoint("/api/instanceApply/approve")
async def approve_apply_file(self, payload, session):
    code = text(payload, "applyCode").strip()
    file_code = text(payload, "fileCode").strip()
    approved = decision(payload)
    sign = text(payload, "approveSign", required=False)
    reason = text(payload, "rejectReason", required=False)
    record = dict(stored(self, "applies", "applyCode", code, "apply"))
    files = [dict(f) if isinstance(f, dict) else f for f in record.get("fileList") or []]
    for f in files:
        if isinstance(f, dict) and str(f.get("fileCode", "")).strip() == file_code:
            f["isApproved"] = approved
            for member, value in (("approveSign", sign), ("rejectReason", reason)):
                f.pop(member, None)
                if value is not None:
                    f[member] = value
            break
    else:
        raise ResultError(404, "file not found")
    record["fileList"] = files
    self.upsert("applies", [record], self.now())
