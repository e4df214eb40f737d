"""Requests of another user against a domain, filed at the service stand-in on demand, so that
a domain made a moment ago in the console has something to approve (demo_request.py makes the
call).

Control API:
    POST /__control/demo/requests {"applicant": authUserId, "domainCode": code (optional),
                                   "owner": authUserId (needed without "domainCode")}
        Files, as the applicant, an authorised instance (instanceStatus 1, 20 GiB, expiring in 30
        days) in the domain, a pending export request (applyType 2) of one file in that
        instance and, after it, a pending whitelist request (applyType 1: the command line, the
        main program and a library), all stamped with the clock so the next syncs send them
        (and, with per-user visibility, send them to the domain's creator and the applicant
        only). Without "domainCode" the domain is the one the owner created last that is active
        and not archived. The applies and their files take the next codes of the instance
        applies ("AP<n>", "FC<n>"). -> {"domainCode", "instanceCode", "applyCode", "fileCode",
        "whitelistApplyCode", "whitelistFileCodes"}
        No such domain: 404 {"error": text}; a member of the wrong type: 400.
    POST /__control/demo/change {"applyCode": code, "fileCode": code (optional),
                                 "fileName": text (optional), "addFile": text (optional),
                                 "keepFiles": true (optional)}
        Changes a request that is open for review, as its applicant's side could: the file of
        "fileCode" (default: the request's first file) takes the name "fileName" (default: its
        name with "-CHANGED" before the extension) and a new hash; with "addFile" a file of that
        name and a new code ("FC<n>") is added too. With "keepFiles" (and "addFile") the files
        stay as they are and the file is only added. The request is stamped with the clock, so
        the next syncs send it. -> {"applyCode", "fileCode", "fileName", "fileHash",
        "previousHash" (without "keepFiles"), "addedFileCode", "addedFileHash" (with
        "addFile")}
        No such request or file: 404 {"error": text}; a member of the wrong type: 400.
"""

import copy
import hashlib
import os
import time
import uuid

from aiohttp import web

import standin
from service_endpoints_whitelist import next_code
from service_standin import ServiceStandin

GIB = 1024 ** 3
DAY = 86400
EXPORT_FILE = "quarterly-results.csv"
# The whitelist request's files, as the applicant's tool files them: the command line, the main
# program and a library it loads.
WHITELIST_FILES = (
    {"fileName": "argv[exact]: /opt/reports/bin/ledger-check --input /data/ledger.db",
     "isMaster": 0, "fileSize": 0},
    {"fileName": "ledger-check", "isMaster": 1, "fileSize": 482304},
    {"fileName": "libledger.so.2", "isMaster": 0, "fileSize": 1204224},
)


def pick_domain(self, body):
    code = body.get("domainCode")
    if code is not None:
        if not isinstance(code, str):
            raise web.HTTPBadRequest(text="domainCode is a text")
        found = [d for d in self.state["domains"]
                 if d.get("domainCode") == code.strip() and not d.get("_deleted")]
        if not found:
            raise web.HTTPNotFound(text=f"no domain {code.strip()}")
        return found[0]
    owner = body.get("owner")
    if not isinstance(owner, str) or not owner:
        raise web.HTTPBadRequest(text="give domainCode, or owner (an authUserId)")
    for domain in reversed(self.state["domains"]):
        if not domain.get("_deleted") and domain.get("authUserId") == owner \
                and str(domain.get("domainStatus")) == "1" \
                and str(domain.get("isArchived", 0)) != "1":
            return domain
    raise web.HTTPNotFound(text=f"no active domain created by {owner}")


@ServiceStandin.route("POST", "/__control/demo/requests")
async def file_requests(self, request):
    body = standin.json_body(await request.read())
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text="a JSON object")
    applicant = body.get("applicant")
    if not isinstance(applicant, str) or not applicant:
        raise web.HTTPBadRequest(text="applicant is an authUserId")
    domain_code = pick_domain(self, body)["domainCode"]
    now = self.now()
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(now))
    instance_code = "I" + uuid.uuid4().hex[:12]
    self.upsert("instances", [{
        "instanceCode": instance_code, "domainCode": domain_code,
        "instanceName": "Review workstation", "instanceStatus": 1, "authUserId": applicant,
        "volumnSize": 20 * GIB, "createTime": stamp, "expireTime": (now + 30 * DAY) * 1000,
    }], now)
    apply_code = next_code(self, "apply", "AP")
    file_code = next_code(self, "file", "FC")
    digest = hashlib.sha256(f"{apply_code} {EXPORT_FILE}".encode("utf-8")).hexdigest()
    self.upsert("applies", [{
        "applyCode": apply_code, "applyType": 2, "applyReason": "Results for the review board",
        "instanceCode": instance_code, "domainCode": domain_code, "authUserId": applicant,
        "applyTime": stamp, "totalFileCount": 1, "totalSize": 48213,
        "fileList": [{"fileCode": file_code, "fileName": EXPORT_FILE, "fileHash": digest,
                      "fileSize": 48213, "isApproved": 0}],
    }], now)
    whitelist_code = next_code(self, "apply", "AP")
    whitelist_files = []
    for template in WHITELIST_FILES:
        code = next_code(self, "file", "FC")
        whitelist_files.append(dict(template, fileCode=code, isApproved=0, fileHash=hashlib.sha256(
            f"{whitelist_code} {template['fileName']}".encode("utf-8")).hexdigest()))
    self.upsert("applies", [{
        "applyCode": whitelist_code, "applyType": 1,
        "applyReason": "Check the ledger inside the instance", "instanceCode": instance_code,
        "domainCode": domain_code, "authUserId": applicant, "applyTime": stamp,
        "expireDate": (now + 90 * DAY) * 1000, "totalFileCount": len(whitelist_files),
        "fileList": whitelist_files,
    }], now)
    return web.json_response({"domainCode": domain_code, "instanceCode": instance_code,
                              "applyCode": apply_code, "fileCode": file_code,
                              "whitelistApplyCode": whitelist_code,
                              "whitelistFileCodes": [f["fileCode"] for f in whitelist_files]})


def text_member(body, name):
    value = body.get(name)
    if value is not None and not isinstance(value, str):
        raise web.HTTPBadRequest(text=f"{name} is a text")
    return value


def changed_name(name):
    stem, extension = os.path.splitext(name)
    return f"{stem}-CHANGED{extension}"


@ServiceStandin.route("POST", "/__control/demo/change")
async def change_request(self, request):
    body = standin.json_body(await request.read())
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text="a JSON object")
    apply_code = text_member(body, "applyCode")
    if not apply_code:
        raise web.HTTPBadRequest(text="applyCode is a text")
    found = [a for a in self.state["applies"]
             if a.get("applyCode") == apply_code.strip() and not a.get("_deleted")]
    if not found:
        raise web.HTTPNotFound(text=f"no request {apply_code.strip()}")
    record = copy.deepcopy({k: v for k, v in found[0].items() if not k.startswith("_")})
    files = record.get("fileList") or []
    added = text_member(body, "addFile")
    keep = body.get("keepFiles", False)
    if not isinstance(keep, bool):
        raise web.HTTPBadRequest(text="keepFiles is true or false")
    if keep and not added:
        raise web.HTTPBadRequest(text="keepFiles goes with addFile")
    result = {"applyCode": record["applyCode"]}
    if not keep:
        file_code = text_member(body, "fileCode")
        chosen = [f for f in files
                  if file_code is None or f.get("fileCode") == file_code.strip()]
        if not chosen:
            raise web.HTTPNotFound(text=f"no file {file_code} in {apply_code.strip()}")
        changed = chosen[0]
        previous = changed.get("fileHash")
        name = text_member(body, "fileName") or changed_name(str(changed.get("fileName", "")))
        changed["fileName"] = name
        changed["fileHash"] = hashlib.sha256(
            f"{uuid.uuid4().hex} {name}".encode("utf-8")).hexdigest()
        result.update({"fileCode": changed.get("fileCode"), "fileName": name,
                       "fileHash": changed["fileHash"], "previousHash": previous})
    if added:
        code = next_code(self, "file", "FC")
        digest = hashlib.sha256(f"{code} {added}".encode("utf-8")).hexdigest()
        files.append({"fileCode": code, "fileName": added, "isApproved": 0, "fileSize": 4096,
                      "fileHash": digest})
        record["totalFileCount"] = len(files)
        result["addedFileCode"] = code
        result["addedFileHash"] = digest
    record["fileList"] = files
    self.upsert("applies", [record], self.now())
    return web.json_response(result)
