"""Instance applies at the service stand-in: filing a whitelist or export apply, and withdrawing
a whitelisted file.

POST /api/instanceApply/create {"applyType": 1 | 2, "applyReason": text, "instanceCode": text,
    "instanceApplyFileList": [{"fileName": text, "fileHash": text, "fileSize": number,
    "isMaster": number (optional)}, ...], "expireDate": number (optional, milliseconds)}
    -> the apply is stored in "applies" (seen by "/api/instanceApply/syncChanges" and
    "/api/instanceApply/files") under a new code "AP<n>", each file under a new code "FC<n>"
    (both counters are kept in the state file and go on after a restart),
    with "applyTime" (the clock as "yyyy-MM-dd HH:mm:ss", UTC), the caller's "authUserId", the
    instance's "domainCode" (when the instance is stored) and "expireDate" when given.
    data: {"applyCode", "applyTime", "fileList": [{"fileCode", "fileName"}, ...]}.
    A member of the wrong type, an "applyType" other than 1 or 2, an empty file list or a file
    without a text name or hash: 400. Replies without "data", with a blank code or without
    "fileList" are scripted ({"envelope": ...}); this endpoint always sends all three.
POST /api/instanceApply/removeWhitelist {"applyCode": text, "fileCode": text}
    -> the file leaves the apply's "fileList" (an apply left without files is deleted), stamped
    for the next sync. data: null. An apply or file that is not stored: 404 "... not found";
    a member that is not a text: 400. A refusal is a scripted reply or one of these.
"""

import time

from service_standin import ResultError, ServiceStandin, parse_int


def text(payload, name):
    value = payload.get(name)
    if not isinstance(value, str):
        raise ResultError(400, f"{name} is not a text")
    return value


# The counters are kept in the state file, so a restart never hands out a code again.
ServiceStandin.persist("whitelistCodes")


def counters(self):
    return self.extension_state.setdefault("whitelistCodes", {"apply": 0, "file": 0})


def next_code(self, kind, prefix):
    numbers = counters(self)
    numbers[kind] += 1
    return f"{prefix}{numbers[kind]}"


def stored_instance(self, code):
    for record in self.state["instances"]:
        if record.get("instanceCode") == code and not record.get("_deleted"):
            return record
    return None


def stored_apply(self, code):
    for record in self.state["applies"]:
        if record.get("applyCode") == code and not record.get("_deleted"):
            return record
    raise ResultError(404, "apply not found")


def request_file(value):
    if not isinstance(value, dict):
        raise ResultError(400, "instanceApplyFileList holds an object per file")
    entry = {"fileName": text(value, "fileName"), "fileHash": text(value, "fileHash"),
             "fileSize": parse_int(value.get("fileSize"), "fileSize")}
    if "isMaster" in value:
        entry["isMaster"] = parse_int(value["isMaster"], "isMaster")
    return entry


@ServiceStandin.endpoint("/api/instanceApply/create")
async def create_apply(self, payload, session):
    apply_type = parse_int(payload.get("applyType"), "applyType")
    if apply_type not in (1, 2):
        raise ResultError(400, "applyType must be 1 or 2")
    reason = text(payload, "applyReason")
    instance_code = text(payload, "instanceCode").strip()
    files = payload.get("instanceApplyFileList")
    if not isinstance(files, list) or not files:
        raise ResultError(400, "instanceApplyFileList is not a non-empty list")
    entries = [request_file(f) for f in files]
    expire = payload.get("expireDate")
    apply_code = next_code(self, "apply", "AP")
    for entry in entries:
        entry["fileCode"] = next_code(self, "file", "FC")
        entry["isApproved"] = 0
    apply_time = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.now()))
    record = {"applyCode": apply_code, "applyType": apply_type, "applyReason": reason,
              "instanceCode": instance_code, "applyTime": apply_time,
              "authUserId": (session or {}).get("authUserId", ""),
              "totalFileCount": len(entries),
              "totalSize": sum(e["fileSize"] for e in entries), "fileList": entries}
    instance = stored_instance(self, instance_code)
    if instance is not None and isinstance(instance.get("domainCode"), str):
        record["domainCode"] = instance["domainCode"]
    if expire is not None:
        record["expireDate"] = parse_int(expire, "expireDate")
    self.upsert("applies", [record], self.now())
    return {"applyCode": apply_code, "applyTime": apply_time,
            "fileList": [{"fileCode": e["fileCode"], "fileName": e["fileName"]}
                         for e in entries]}


@ServiceStandin.endpoint("/api/instanceApply/removeWhitelist")
async def remove_whitelist(self, payload, session):
    apply_code = text(payload, "applyCode").strip()
    file_code = text(payload, "fileCode").strip()
    record = dict(stored_apply(self, apply_code))
    files = [f for f in record.get("fileList") or [] if isinstance(f, dict)]
    kept = [f for f in files if str(f.get("fileCode", "")).strip() != file_code]
    if len(kept) == len(files):
        raise ResultError(404, "file not found")
    if not kept:
        self.delete("applies", [apply_code], self.now())
        return None
    record["fileList"] = kept
    self.upsert("applies", [record], self.now())
    return None
