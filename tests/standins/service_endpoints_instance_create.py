"""Instance creation of the service stand-in.

POST /api/instance/create
    {"domainCode": text, "instanceName": text, "volumnId": text, "volumnSize": number,
     "totalRunTime": integer (optional), "expireDate": integer, milliseconds (optional),
     "instanceApplyFileList": [{"fileName": text, "fileHash": text, "fileSize": number,
                                "isMaster": integer (optional)}, ...] (optional)}
    -> data {"instanceCode": "I" + 12 hexadecimal digits, "instanceName": the name,
             "instanceStatus": 0, "volumnSize": the size, "createTime": the clock as
             "yyyy-MM-dd HH:mm:ss" (UTC), "fileList": [{"fileCode": "F" + 12 hexadecimal digits,
             "fileName", "fileHash", "fileSize", "isMaster"}, ...] in the order sent}
    The instance is stored in "instances" (awaiting review, status 0, the caller's "authUserId"
    as creator, "expireTime" from "expireDate"), so the next "/api/instance/syncChanges" sends
    it; "volumnId", "totalRunTime" and the file list are kept on it as server-side members
    ("_volumnId", "_totalRunTime", "_fileList"). A blank domain code or name, or a member of the
    wrong type: 400. The domain is not looked up.
    Replies without a code, or with an error, are scripted ({"envelope": ...}).
"""

import time
import uuid

from service_standin import ResultError, ServiceStandin


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def is_integer(value):
    return is_number(value) and float(value).is_integer()


def required_text(payload, name):
    value = payload.get(name)
    if not isinstance(value, str):
        raise ResultError(400, f"{name} is not a text")
    return value


def apply_files(payload):
    files = payload.get("instanceApplyFileList", [])
    if not isinstance(files, list):
        raise ResultError(400, "instanceApplyFileList is not a list")
    out = []
    for entry in files:
        if not isinstance(entry, dict):
            raise ResultError(400, "an instanceApplyFileList entry is not an object")
        name = required_text(entry, "fileName")
        digest = required_text(entry, "fileHash")
        if not is_number(entry.get("fileSize")):
            raise ResultError(400, "fileSize is not a number")
        if "isMaster" in entry and not is_integer(entry["isMaster"]):
            raise ResultError(400, "isMaster is not an integer")
        out.append({"fileCode": "F" + uuid.uuid4().hex[:12], "fileName": name,
                    "fileHash": digest, "fileSize": entry["fileSize"],
                    "isMaster": entry.get("isMaster", 0)})
    return out


@ServiceStandin.endpoint("/api/instance/create")
async def create_instance(self, payload, session):
    domain_code = required_text(payload, "domainCode").strip()
    name = required_text(payload, "instanceName").strip()
    if not domain_code:
        raise ResultError(400, "domainCode is blank")
    if not name:
        raise ResultError(400, "instanceName is blank")
    volume_id = required_text(payload, "volumnId")
    size = payload.get("volumnSize")
    if not is_number(size):
        raise ResultError(400, "volumnSize is not a number")
    for member in ("totalRunTime", "expireDate"):
        if member in payload and not is_integer(payload[member]):
            raise ResultError(400, f"{member} is not an integer")
    files = apply_files(payload)
    code = "I" + uuid.uuid4().hex[:12]
    created = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.now()))
    record = {
        "instanceCode": code, "domainCode": domain_code, "instanceName": name,
        "instanceStatus": 0, "volumnSize": int(size), "createTime": created,
        "authUserId": (session or {}).get("authUserId", ""),
        "_volumnId": volume_id, "_fileList": files,
    }
    if "totalRunTime" in payload:
        record["_totalRunTime"] = int(payload["totalRunTime"])
    if "expireDate" in payload:
        record["expireTime"] = int(payload["expireDate"])
    self.upsert("instances", [record], self.now())
    return {"instanceCode": code, "instanceName": name, "instanceStatus": 0,
            "volumnSize": int(size), "createTime": created, "fileList": files}
