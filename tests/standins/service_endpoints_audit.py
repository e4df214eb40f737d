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
    Once every file of the apply is decided, the applicant (its "authUserId") gets a message
    (seen by "/api/message/list") whose "extInfo" is the JSON text of {"event":
    "MSG_ADD_PROCESS_WHITELIST_RESULT" (a whitelist apply) or "MSG_EXPORT_FILE_RESULT" (an
    export apply), "applyCode", "domainCode", "instanceCode"}.
A code that names no stored instance, apply or file: 404 "... not found"; a member of the wrong
type or a decision other than 1 or 2: 400. The request log keeps every body as sent.
"""

import json
import time
import uuid

from service_standin import ResultError, ServiceStandin, parse_int

# The message event of a decided apply, by its "applyType" (1 whitelist, 2 export).
EVENTS = {1: "MSG_ADD_PROCESS_WHITELIST_RESULT", 2: "MSG_EXPORT_FILE_RESULT"}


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
    if all(isinstance(f, dict) and f.get("isApproved") in (1, 2) for f in files):
        announce_decided_apply(self, record)


def announce_decided_apply(self, apply):
    """The applicant's message that every file of `apply` is decided."""
    event = EVENTS.get(apply.get("applyType"))
    applicant = apply.get("authUserId")
    if event is None or not applicant:
        return
    ext = {"event": event, "applyCode": apply.get("applyCode", ""),
           "domainCode": apply.get("domainCode", ""),
           "instanceCode": apply.get("instanceCode", "")}
    self.upsert("messages", [{
        "messageCode": f"M-{apply.get('applyCode', '')}-{uuid.uuid4().hex[:8]}",
        "message": f"apply {apply.get('applyCode', '')} decided",
        "isRead": 0, "messageType": 1,
        "createTime": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.now())),
        "extInfo": json.dumps(ext), "_recipient": applicant}], self.now())
